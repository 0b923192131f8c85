# The test device root: the fixed device paths of the shipped program
# ("/system/lib/arm/linker", the CPU description files) recreated under
# ${VELMORA_TEST_DEVICE_ROOT} as links to the cross toolchain's ARM dynamic
# linker and to the test CPU descriptions in tests/devroot. No list of
# NEON applications exists there, so the plain description applies.
set(VELMORA_ARM_LINKER /usr/arm-linux-gnueabihf/lib/ld-linux-armhf.so.3
  CACHE FILEPATH "ARM dynamic linker behind the test device root")
set(arm_dir ${VELMORA_TEST_DEVICE_ROOT}/system/lib/arm)
file(MAKE_DIRECTORY ${arm_dir} ${VELMORA_TEST_DEVICE_ROOT}/data/data)
file(CREATE_LINK ${VELMORA_ARM_LINKER} ${arm_dir}/linker SYMBOLIC)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/tests/devroot/cpuinfo ${arm_dir}/cpuinfo SYMBOLIC)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/tests/devroot/cpuinfo.neon ${arm_dir}/cpuinfo.neon SYMBOLIC)
