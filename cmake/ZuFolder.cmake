# Unity batches of our own: CMake's write each source's absolute path into the batch, so a clone
# in another folder never hits the shared compiler cache. Ours include the sources by their path
# from the repository root, which every clone spells the same way.
function(zu_unity_batches out_var prefix)
    set(batches "")
    set(cxx_sources "")
    foreach(src IN LISTS ARGN)
        if(src MATCHES "\\.cpp$")
            list(APPEND cxx_sources "${src}")
        else()
            list(APPEND batches "${src}")
        endif()
    endforeach()
    if(NOT ZU_UNITY_BUILD)
        set(${out_var} ${ARGN} PARENT_SCOPE)
        return()
    endif()
    list(LENGTH cxx_sources count)
    set(index 0)
    set(batch 0)
    set(content "")
    foreach(src IN LISTS cxx_sources)
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${src}")
        string(APPEND content "#include \"${rel}\"\n")
        math(EXPR index "${index} + 1")
        math(EXPR in_batch "${index} % ${ZU_UNITY_BATCH_SIZE}")
        if(in_batch EQUAL 0 OR index EQUAL count)
            set(file "${CMAKE_CURRENT_BINARY_DIR}/zu_unity/${prefix}_${batch}.cpp")
            # Written only when it changes, so a reconfigure rebuilds nothing by itself.
            file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
            list(APPEND batches "${file}")
            set(content "")
            math(EXPR batch "${batch} + 1")
        endif()
    endforeach()
    set(${out_var} ${batches} PARENT_SCOPE)
endfunction()

# Test code in a sanitizer build is compiled for a short build rather than for fast code: there the
# optimiser's work on GoogleTest's expanded macros is most of the build (a batch of test files takes
# about two and a half times as long at -O2 as at -Og), while the tests spend their time in the
# library, which keeps the build type's optimisation. The sanitizers instrument -Og code all the same.
set(ZU_TEST_CODE_OPTIONS "")
if(ZU_SANITIZE)
    set(ZU_TEST_CODE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-Og>")
endif()
# Test programs are linked at a fixed address where UndefinedBehaviorSanitizer is on: its check
# records hold pointers, which in a position-independent program are millions of relocations that
# the loader applies at every start (about 40 % of a start), and ctest starts a program per test
# case. The programs are never shipped; the library keeps its own link options.
set(ZU_TEST_LINK_OPTIONS "")
if(ZU_SANITIZE MATCHES "undefined")
    set(ZU_TEST_LINK_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()

# zu_folder(NAME <name> [DEPS <targets...>] [TEST_DEPS <targets...>]
#           [TEST_LABELS <gtest filter>=<label>[,<label>...] ...])
#
# One static library per source folder, named zu_<name>, made of every .cpp/.c file below the
# folder except the tests and except subfolders that are libraries of their own (they have a
# CMakeLists.txt); and one test binary <name>_test of every *_test.cpp below it, with
# its cases registered in ctest under the label <name> (and, for the cases a TEST_LABELS filter
# selects, its labels too, such as needs-root for cases that mount). Sources are globbed so that several
# people can add files to one folder without touching a shared list.
function(zu_folder)
    cmake_parse_arguments(ZF "" "NAME" "DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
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

    # Layers point down only: ZU_FOLDERS adds the folders in its order, so a folder library named in
    # DEPS exists already exactly when its folder is listed earlier (CMake itself would accept a
    # target defined later).
    foreach(dep IN LISTS ZF_DEPS)
        if(dep MATCHES "^zu_" AND NOT TARGET ${dep})
            message(FATAL_ERROR "zu_folder(NAME ${ZF_NAME}) links ${dep}, which is not listed "
                "before it in ZU_FOLDERS (the top CMakeLists.txt): layers point down only.")
        endif()
    endforeach()

    set(lib zu_${ZF_NAME})
    string(REPLACE "/" "_" batch_prefix "${ZF_NAME}")
    zu_unity_batches(lib_sources "${batch_prefix}" ${lib_sources})
    zu_unity_batches(test_sources "${batch_prefix}_test" ${test_sources})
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
        target_compile_options(${test} PRIVATE ${ZU_TEST_CODE_OPTIONS})
        target_link_options(${test} PRIVATE ${ZU_TEST_LINK_OPTIONS})
        target_link_libraries(${test} PRIVATE ${lib} ${ZF_TEST_DEPS} zu_testsupport GTest::gmock GTest::gtest_main)
        set(labeled "")
        set(index 0)
        foreach(entry IN LISTS ZF_TEST_LABELS)
            string(REGEX MATCH "^([^=]+)=(.+)$" matched "${entry}")
            if(NOT matched)
                message(FATAL_ERROR "TEST_LABELS entry ${entry} is not <gtest filter>=<labels>.")
            endif()
            set(filter "${CMAKE_MATCH_1}")
            string(REPLACE "," ";" labels "${CMAKE_MATCH_2}")
            math(EXPR index "${index} + 1")
            set(list_var "${test}_labeled_${index}")
            gtest_discover_tests(${test}
                TEST_FILTER "${filter}"
                TEST_LIST ${list_var}
                WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                PROPERTIES LABELS "${ZF_NAME}"
                DISCOVERY_TIMEOUT 60)
            # The discovery script passes a property as one word, so the further labels are set by
            # a ctest script of their own that runs after the discovered tests are read.
            set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${list_var}.cmake")
            file(WRITE "${label_script}"
                "if(${list_var})\n"
                "    set_tests_properties(\${${list_var}} PROPERTIES LABELS \"${ZF_NAME};${labels}\")\n"
                "endif()\n")
            set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
            list(APPEND labeled "${filter}")
        endforeach()
        set(rest "")
        if(labeled)
            list(JOIN labeled ":" rest)
            set(rest "-${rest}")
        endif()
        gtest_discover_tests(${test}
            TEST_FILTER "${rest}"
            WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
            PROPERTIES LABELS "${ZF_NAME}"
            DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
