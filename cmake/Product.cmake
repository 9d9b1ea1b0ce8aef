# The product: one shared library that exports only the Zu* entry points, at ZUPLUGIN_API_1.0.
set(ZU_VERSION_SCRIPT "${PROJECT_SOURCE_DIR}/cmake/ZuMongoPluginDll.map")

add_library(ZuMongoPluginDll SHARED "${PROJECT_SOURCE_DIR}/cmake/product_anchor.cpp")
if(TARGET zu_plugin)
    # The plug-in's exports are not referenced from anywhere inside the library, so the
    # archive is taken whole; the linker's version script then hides everything else.
    target_link_libraries(ZuMongoPluginDll PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zu_plugin>")
endif()
target_link_options(ZuMongoPluginDll PRIVATE
    "-Wl,--version-script=${ZU_VERSION_SCRIPT}" -Wl,--no-undefined -Wl,-z,defs)
set_target_properties(ZuMongoPluginDll PROPERTIES LINK_DEPENDS "${ZU_VERSION_SCRIPT}")
