#include "bridge/native/library_policy.h"

#include "bridge/native/library_record.h"
#include "runtime/rtlibc.h"

// Sorted in byte order of the names, for the binary search.
const LibraryPolicyRow LibraryPolicyTable[kLibraryPolicyRows] = {
    {"libEGL.so", kPolicyHostProvided},
    {"libETC1.so", kPolicyRunConstructors},
    {"libFFTEm.so", kPolicyRunConstructors},
    {"libGLES_trace.so", 0},
    {"libGLESv1_CM.so", kPolicyHostProvided},
    {"libGLESv2.so", kPolicyHostProvided},
    {"libGLESv3.so", kPolicyHostProvided},
    {"libLLVM.so", 0},
    {"libOpenMAXAL.so", kPolicyHostProvided},
    {"libOpenSLES.so", kPolicyHostProvided},
    {"libRS.so", 0},
    {"libRSCpuRef.so", 0},
    {"libRSDriver.so", 0},
    {"libRScpp.so", 0},
    {"libandroid.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libandroid_runtime.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libandroidfw.so", kPolicyRunConstructors},
    {"libaudioflinger.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libaudioutils.so", kPolicyRunConstructors},
    {"libbcc.so", 0},
    {"libbcinfo.so", 0},
    {"libbinder.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libc.so", kPolicyHostProvided},
    {"libcamera_client.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libcamera_metadata.so", 0},
    {"libcommon_time_client.so", 0},
    {"libconnectivitymanager.so", 0},
    {"libcorkscrew.so", kPolicyRunConstructors},
    {"libcrypto.so", kPolicyRunConstructors},
    {"libcutils.so", kPolicyHostProvided},
    {"libdl.so", kPolicyHostProvided | kPolicyRunConstructors},
    {"libdrmframework.so", 0},
    {"libdvm.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libeffects.so", 0},
    {"libexpat.so", kPolicyRunConstructors},
    {"libfilterfw.so", kPolicyRunConstructors},
    {"libfilterpack_imageproc.so", kPolicyRunConstructors},
    {"libft2.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libgabi++.so", 0},
    {"libgccdemangle.so", kPolicyRunConstructors},
    {"libgui.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libhardware.so", kPolicyRunConstructors},
    {"libhardware_legacy.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libharfbuzz.so", 0},
    {"libharfbuzz_ng.so", 0},
    {"libhwui.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libicui18n.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libicuuc.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libinput.so", 0},
    {"libjnigraphics.so", kPolicyHostProvided},
    {"libjpeg.so", kPolicyRunConstructors},
    {"liblog.so", kPolicyRunConstructors},
    {"libm.so", kPolicyHostProvided},
    {"libmedia.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libmemtrack.so", 0},
    {"libnativehelper.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libnbaio.so", 0},
    {"libnetutils.so", kPolicyRunConstructors},
    {"libnfc_ndef.so", kPolicyRunConstructors},
    {"libpixelflinger.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libpng.so", 0},
    {"libpowermanager.so", 0},
    {"libselinux.so", 0},
    {"libskia.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libsonivox.so", kPolicyRunConstructors},
    {"libspeexresampler.so", kPolicyRunConstructors},
    {"libsqlite.so", kPolicyHostProvided},
    {"libssl.so", kPolicyRunConstructors},
    {"libstagefright.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libstagefright_avc_common.so", 0},
    {"libstagefright_enc_common.so", 0},
    {"libstagefright_foundation.so", kPolicyRunConstructors},
    {"libstagefright_omx.so", 0},
    {"libstagefright_yuv.so", 0},
    {"libstdc++.so", kPolicyRunConstructors},
    {"libstlport.so", kPolicyRunConstructors},
    {"libsurfaceflinger.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libsync.so", kPolicyRunConstructors},
    {"libsysutils.so", kPolicyRunConstructors},
    {"libui.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libusbhost.so", kPolicyRunConstructors},
    {"libutils.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libvideoeditor_jni.so", kPolicyHostProvided | kPolicyClassBridging},
    {"libvorbisidec.so", 0},
    {"libwebrtc_audio_coding.so", 0},
    {"libwilhelm.so", 0},
    {"libwpa_client.so", kPolicyRunConstructors},
    {"libz.so", kPolicyHostProvided | kPolicyRunConstructors},
};

const LibraryPolicyRow* findLibraryPolicy(const char* path) {
  if (!path) return nullptr;
  const char* name = fileNameOf(path);
  u32 low = 0, high = kLibraryPolicyRows;
  while (low < high) {
    u32 mid = (low + high) / 2;
    int c = rtStrcmp(name, LibraryPolicyTable[mid].name);
    if (c == 0) return &LibraryPolicyTable[mid];
    if (c < 0) high = mid;
    else low = mid + 1;
  }
  return nullptr;
}

u32 isPolicyLibrary(const char* path) { return findLibraryPolicy(path) ? 1 : 0; }

u32 isHostBackedLibrary(const char* path) {
  const LibraryPolicyRow* row = findLibraryPolicy(path);
  return row && (row->flags & kPolicyHostProvided) ? 1 : 0;
}
