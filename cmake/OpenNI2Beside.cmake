# mp_place_openni2_beside(target): lets an executable load the project's replay
# camera driver through the system's OpenNI2 runtime.
#
# OpenNI2 loads drivers only from OpenNI2/Drivers beside the libOpenNI2.so.0 the
# process loaded (no variable or local file changes that). So this puts, beside
# the target's executable, a folder openni2/ holding a link to the system
# library and OpenNI2/Drivers/ with the replay driver plus links to the system's
# camera drivers, and links the target against OpenNI2 with an rpath to there.
# A real camera therefore still works; the replay driver offers a device only
# when MP_REPLAY_DIR (or MP_REPLAY_CONFIG) is set.

pkg_check_modules(OPENNI2 REQUIRED IMPORTED_TARGET libopenni2)

# The system library as the loader sees it, and its driver folder.
find_library(MP_OPENNI2_LIBRARY NAMES OpenNI2 HINTS ${OPENNI2_LIBRARY_DIRS} REQUIRED)
get_filename_component(MP_OPENNI2_LIBRARY_REAL ${MP_OPENNI2_LIBRARY} REALPATH)
get_filename_component(MP_OPENNI2_LIBRARY_DIR ${MP_OPENNI2_LIBRARY_REAL} DIRECTORY)
# The bundled dummy driver crashes when OpenNI shuts down and serves no camera,
# so it is left out.
file(GLOB MP_OPENNI2_SYSTEM_DRIVERS ${MP_OPENNI2_LIBRARY_DIR}/OpenNI2/Drivers/lib*.so.0)
list(FILTER MP_OPENNI2_SYSTEM_DRIVERS EXCLUDE REGEX "/libDummyDevice\\.so\\.0$")

# Where apps/openni_driver builds the replay driver (a name OpenNI accepts: lib*.so.0).
set(MP_REPLAY_DRIVER_NAME libMousePoseReplay.so.0)
set(MP_REPLAY_DRIVER_DIR ${CMAKE_BINARY_DIR}/openni_driver)
set(MP_REPLAY_DRIVER_TARGET mouse_pose_replay_driver)

function(mp_place_openni2_beside target)
  get_target_property(out_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT out_dir)
    if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
      set(out_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    else()
      set(out_dir ${CMAKE_CURRENT_BINARY_DIR})
    endif()
  endif()
  set(beside ${out_dir}/openni2)
  set(drivers ${beside}/OpenNI2/Drivers)
  file(MAKE_DIRECTORY ${drivers})
  file(CREATE_LINK ${MP_OPENNI2_LIBRARY_REAL} ${beside}/libOpenNI2.so.0 SYMBOLIC)
  foreach(driver ${MP_OPENNI2_SYSTEM_DRIVERS})
    get_filename_component(name ${driver} NAME)
    file(CREATE_LINK ${driver} ${drivers}/${name} SYMBOLIC)
  endforeach()
  # Dangling until the driver is built; the dependency builds it first.
  file(CREATE_LINK ${MP_REPLAY_DRIVER_DIR}/${MP_REPLAY_DRIVER_NAME} ${drivers}/${MP_REPLAY_DRIVER_NAME} SYMBOLIC)
  add_dependencies(${target} ${MP_REPLAY_DRIVER_TARGET})
  target_link_libraries(${target} PRIVATE PkgConfig::OPENNI2)
  if(MP_SANITIZE)
    # The runtime's own leaks, and only those, are forgiven (see the file).
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/apps/openni_driver/openni2_leak_suppressions.cc)
  endif()
  set_target_properties(${target} PROPERTIES
    BUILD_RPATH "\$ORIGIN/openni2"
    INSTALL_RPATH "\$ORIGIN/openni2")
endfunction()
