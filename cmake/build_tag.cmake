# Writes OUT, a header defining VELMORA_BUILD_TAG: the MD5 of every source
# file of the library listed in LIST (one path per line), in that order, as
# 32 hexadecimal characters. A translation cache written by one build is
# refused by any other, so the tag changes whenever any source does.
file(STRINGS ${LIST} files)
set(all "")
foreach(f ${files})
  file(MD5 ${f} h)
  string(APPEND all "${f}:${h}\n")
endforeach()
string(MD5 tag "${all}")
set(text "#define VELMORA_BUILD_TAG \"${tag}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
