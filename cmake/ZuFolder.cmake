# zu_folder(NAME <name> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# One static library per source folder, named zu_<name>, made of every .cpp/.c file below the
# folder except the tests and except subfolders that are libraries of their own (they have a
# CMakeLists.txt); and one test binary <name>_test of every *_test.cpp below it, with
# its cases registered in ctest under the label <name>. Sources are globbed so that several
# people can add files to one folder without touching a shared list.
function(zu_folder)
    cmake_parse_arguments(ZF "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
    file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
    file(GLOB_RECURSE sub_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
    set(sub_dirs "")
    foreach(sub_list IN LISTS sub_lists)
        get_filename_component(sub_dir "${sub_list}" DIRECTORY)
        list(APPEND sub_dirs "${sub_dir}/")
    endforeach()
    set(lib_sources "")
    set(test_sources "")
    foreach(src IN LISTS all_sources)
        set(in_sub_library FALSE)
        foreach(sub_dir IN LISTS sub_dirs)
            string(FIND "${src}" "${sub_dir}" at)
            if(at EQUAL 0)
                set(in_sub_library TRUE)
            endif()
        endforeach()
        if(in_sub_library)
            # built by the subfolder's own library
        elseif(src MATCHES "_test\\.cpp$")
            list(APPEND test_sources "${src}")
        elseif(src MATCHES "/testdata/|_fuzz\\.cpp$")
            # fixtures and fuzz drivers are not part of the library
        else()
            list(APPEND lib_sources "${src}")
        endif()
    endforeach()

    set(lib zu_${ZF_NAME})
    if(lib_sources)
        add_library(${lib} STATIC ${lib_sources})
        target_include_directories(${lib} PUBLIC "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${lib} PUBLIC ${ZF_DEPS})
    else()
        add_library(${lib} INTERFACE)
        target_include_directories(${lib} INTERFACE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${lib} INTERFACE ${ZF_DEPS})
    endif()

    if(ZU_BUILD_TESTS AND test_sources)
        set(test ${ZF_NAME}_test)
        add_executable(${test} ${test_sources})
        target_link_libraries(${test} PRIVATE ${lib} ${ZF_TEST_DEPS} zu_testsupport GTest::gmock GTest::gtest_main)
        gtest_discover_tests(${test}
            WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
            PROPERTIES LABELS "${ZF_NAME}"
            DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
