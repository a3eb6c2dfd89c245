# Settings every target of ours shares.
add_library(quillbox_common INTERFACE)
target_compile_features(quillbox_common INTERFACE cxx_std_20)
target_compile_options(quillbox_common INTERFACE -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual)
target_compile_definitions(quillbox_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QUILLBOX_VK_LOGIN_HOST="${QUILLBOX_VK_LOGIN_HOST}"
  QUILLBOX_VK_SITE_HOST="${QUILLBOX_VK_SITE_HOST}"
  QUILLBOX_VK_API_HOST="${QUILLBOX_VK_API_HOST}"
  QUILLBOX_VKID_HOST="${QUILLBOX_VKID_HOST}"
  QUILLBOX_VKID_CLIENT_ID="${QUILLBOX_VKID_CLIENT_ID}"
  QUILLBOX_UPDATE_HOST="${QUILLBOX_UPDATE_HOST}"
  QUILLBOX_GA_HOST="${QUILLBOX_GA_HOST}"
  QUILLBOX_GA_ACCOUNT="${QUILLBOX_GA_ACCOUNT}")
# The one version source: Version.h is written from project(VERSION).
configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.h.in ${PROJECT_BINARY_DIR}/generated/Version.h @ONLY)
target_include_directories(quillbox_common INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
if(QUILLBOX_SANITIZE)
  target_compile_options(quillbox_common INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillbox_common INTERFACE -fsanitize=address,undefined)
endif()
if(QUILLBOX_TSAN)
  target_compile_options(quillbox_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quillbox_common INTERFACE -fsanitize=thread)
endif()
if(QUILLBOX_FUZZ)
  # Our libraries get the coverage hooks; only the fuzz targets link libFuzzer's own main.
  target_compile_options(quillbox_common INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillbox_common INTERFACE -fsanitize=address,undefined)
endif()
set(CMAKE_AUTOMOC ON)

# One static library per source folder, its files listed by the folder's CMakeLists:
#   quillbox_library(<name> SOURCES <files...> LIBS <targets...>)
function(quillbox_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC quillbox_common ${L_LIBS})
endfunction()

# One test program per test folder, one ctest test per program: a ctest test per case
# (gtest_discover_tests) made the suite two to three times slower here, each case paying for a
# process with Qt and its own fixtures.
#   quillbox_test(<name> SOURCES <files...> LIBS <targets...> [LOCK <resource>])
# LOCK keeps the program from running beside others that hold the same resource.
function(quillbox_test name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quillbox_common testsupport ${T_LIBS} GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(T_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${T_LOCK})
  endif()
endfunction()
