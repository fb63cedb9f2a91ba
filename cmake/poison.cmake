# qev and its driver host are two programs that share only common/ and jpeg/, and qev's logic
# is built in layers that point one way. A library's include path gets folders of stand-ins for
# the headers it must not reach, each of which stops the build, so that a file including one (a
# host file including qev's code, a logic folder including one above it, common/ including
# either program) fails to compile instead of quietly growing a dependency. The stand-ins are
# made anew whenever a header comes or goes.

# qev's logic, lowest layer first (each folder a library: CMakeLists.txt, qev_logic).
set(qev_logic_folders base discovery session simulator cli)

# The headers of the libraries that the platform wraps, which the logic never sees.
set(qev_sane_headers sane/sane.h sane/saneopts.h)
set(qev_cairo_headers cairo.h cairo-ft.h fontconfig/fontconfig.h)
set(qev_libjpeg_headers jpeglib.h jerror.h)

# Writes the stand-ins into poison/<name>/, each stopping the build with `message`: one for
# every header under the FOLDERS of this tree, and one for each library header in HEADERS.
# The folder to put on an include path is then in qev_poison_<name>.
function(qev_poison name message)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "FOLDERS;HEADERS")
  set(root ${CMAKE_CURRENT_BINARY_DIR}/poison/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  set(headers ${arg_HEADERS})
  if(arg_FOLDERS)
    list(TRANSFORM arg_FOLDERS APPEND /*.h OUTPUT_VARIABLE globs)
    list(TRANSFORM globs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    file(GLOB_RECURSE tree CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${globs})
    list(APPEND headers ${tree})
  endif()
  foreach(header IN LISTS headers)
    file(WRITE ${root}/${header} "#error \"${message}\"\n")
  endforeach()
  set(qev_poison_${name} ${root} PARENT_SCOPE)
endfunction()

qev_poison(host "qev's code does not include the driver host's (host/): the two programs speak only over the wire in common/wire.h."
  FOLDERS host)

qev_poison(qev "The driver host (host/) does not include qev's code: it shares only common/ and jpeg/ with qev."
  FOLDERS platform ${qev_logic_folders})

qev_poison(libraries "The logic (base/, cli/, discovery/, session/, simulator/) reaches the platform only through the interfaces in platform/."
  FOLDERS jpeg HEADERS ${qev_sane_headers} ${qev_cairo_headers} ${qev_libjpeg_headers})

qev_poison(platform "platform/ sits below the logic: it implements the interfaces the logic sees and includes none of the logic's folders."
  FOLDERS ${qev_logic_folders})

# The shared folders include only themselves and the library each wraps (utf8proc in common/,
# libjpeg in jpeg/), never either program's code or the test support.
qev_poison(common "common/ is shared by qev and its driver host: it includes only itself and utf8proc."
  FOLDERS host platform ${qev_logic_folders} jpeg testing tests
  HEADERS ${qev_sane_headers} ${qev_cairo_headers} ${qev_libjpeg_headers})
qev_poison(jpeg "jpeg/ is shared by qev and its driver host: it includes only itself, common/ and libjpeg."
  FOLDERS host platform ${qev_logic_folders} testing tests
  HEADERS ${qev_sane_headers} ${qev_cairo_headers} utf8proc.h)
