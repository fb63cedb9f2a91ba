# The stand-ins of cmake/poison.cmake stop the build: for each row, a library's own include path
# (the stand-ins come first on it) and a header the library must not include, compiled alone;
# the test passes when the compiler stops at that header's own stand-in, which says what the row
# says.
set(qev_poison_rows
  "qevbase|discovery/record.h|layers point one way"
  "qevbase|session/show.h|layers point one way"
  "qevdiscovery|session/run.h|layers point one way"
  "qevdiscovery|cli/dispatch.h|layers point one way"
  "qevsession|simulator/simulate.h|layers point one way"
  "qevsession|cli/args.h|layers point one way"
  "qevsimulator|discovery/record.h|layers point one way"
  "qevsimulator|session/scan.h|layers point one way"
  "qevbase|sane/sane.h|reaches the platform only through"
  "qevcli|cairo.h|reaches the platform only through"
  "qevsession|jpeg/jpeg.h|reaches the platform only through"
  "qevsession|host/text.h|does not include the driver host's"
  "qevplatform|base/event.h|sits below the logic"
  "qevplatform|session/scan.h|sits below the logic"
  "qevplatform|host/text.h|does not include the driver host's"
  "qevhost|base/event.h|does not include qev's code"
  "qevhost|platform/files.h|does not include qev's code"
  "qevcommon|host/text.h|common/ is shared"
  "qevcommon|base/event.h|common/ is shared"
  "qevcommon|jpeg/jpeg.h|common/ is shared"
  "qevcommon|testing/run.h|common/ is shared"
  "qevcommon|jpeglib.h|common/ is shared"
  "qevjpeg|platform/files.h|jpeg/ is shared"
  "qevjpeg|host/text.h|jpeg/ is shared"
  "qevjpeg|sane/sane.h|jpeg/ is shared")
foreach(row IN LISTS qev_poison_rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 library)
  list(GET row 1 header)
  list(GET row 2 says)
  add_test(NAME poison.${library}.${header}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
      "-I$<JOIN:$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>,;-I>" -I${PROJECT_SOURCE_DIR}
      -include ${header} -x c++ /dev/null
    COMMAND_EXPAND_LISTS)
  string(REPLACE "." "\\." pattern "/${header}:1:[0-9]+: error: #error \"[^\"]*${says}")
  set_tests_properties(poison.${library}.${header} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}")
endforeach()
