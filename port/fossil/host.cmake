# The FOSSIL layer and the DOS build's driver pieces, built on the host over
# the fake DOS of fake_dos.cpp: a library for the unit tests in
# tests/port/fossil, and sercon_dos_host, the DOS program with a fake
# device, for running driver, line exchange and port layer together.

set(SERCON_FOSSIL_DIR ${PROJECT_SOURCE_DIR}/port/fossil)

sercon_core(sercon_core_fossil ${SERCON_FOSSIL_DIR})

add_library(fake_dos STATIC ${SERCON_FOSSIL_DIR}/fake_dos.cpp)
target_include_directories(fake_dos PUBLIC ${SERCON_FOSSIL_DIR})

# The layer and the driver pieces with the flags of the DOS build (no
# exceptions, no RTTI); objects, since the core calls back into them.
add_library(sercon_fossil_host OBJECT
  ${SERCON_FOSSIL_DIR}/port_fossil.cpp
  ${PROJECT_SOURCE_DIR}/driver/build_dos.cpp)
target_compile_options(sercon_fossil_host PRIVATE ${SERCON_CORE_FLAGS})
target_link_libraries(sercon_fossil_host PUBLIC sercon_core_fossil fake_dos)

add_executable(sercon_dos_host
  ${PROJECT_SOURCE_DIR}/driver/main.cpp
  ${SERCON_FOSSIL_DIR}/fake_fossil_env.cpp)
target_link_libraries(sercon_dos_host PRIVATE sercon_fossil_host)
