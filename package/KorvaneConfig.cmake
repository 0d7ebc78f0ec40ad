# Korvane's libraries for a Windows front end, as imported targets of the
# architecture being built (x86 or x64, from the pointer size):
#   Korvane::Cleaner   KorvaneSC.dll, its import library and korvane_sc.h
#   Korvane::Gauge     KVMeterRes.dll, its import library and kv_meter_res.h
# target_link_libraries(app PRIVATE Korvane::Cleaner) is all a front end
# writes; $<TARGET_RUNTIME_DLLS:app> names the DLLs to put beside it.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_korvane_arch x64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_korvane_arch x86)
else()
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE "Korvane: enable the C or C++ language before find_package")
    return()
endif()
get_filename_component(_korvane_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

foreach(_korvane_library Cleaner:KorvaneSC Gauge:KVMeterRes)
    string(REPLACE ":" ";" _korvane_pair "${_korvane_library}")
    list(GET _korvane_pair 0 _korvane_target)
    list(GET _korvane_pair 1 _korvane_file)
    if(NOT TARGET Korvane::${_korvane_target})
        add_library(Korvane::${_korvane_target} SHARED IMPORTED)
        set_target_properties(Korvane::${_korvane_target} PROPERTIES
            IMPORTED_LOCATION "${_korvane_root}/bin/${_korvane_arch}/${_korvane_file}.dll"
            IMPORTED_IMPLIB "${_korvane_root}/lib/${_korvane_arch}/${_korvane_file}.lib"
            INTERFACE_INCLUDE_DIRECTORIES "${_korvane_root}/include")
    endif()
endforeach()
unset(_korvane_arch)
unset(_korvane_root)
unset(_korvane_library)
unset(_korvane_pair)
unset(_korvane_target)
unset(_korvane_file)
