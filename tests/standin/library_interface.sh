#!/bin/sh
# libvelmora's dynamic interface: it exports exactly the entry points of the
# native bridge and the MD5 block function, and needs nothing from the host
# but the dynamic-linking functions (its own work uses no host C library).
set -e
library=$1
exports=$(nm -D --defined-only "$library" | awk '{ print $3 }' | LC_ALL=C sort | tr '\n' ' ')
expected="UpdateMD5 androidrt2vlCreateActivity dvm2vlDlopen dvm2vlDlsym dvm2vlGetAppInfo dvm2vlInit dvm2vlNativeMethodHelper dvm2vlNeeded nb_sigaction "
if [ "$exports" != "$expected" ]; then
  echo "exports: $exports"
  echo "expected: $expected"
  exit 1
fi
imports=$(nm -D --undefined-only "$library" | awk '{ print $2 }' | sed 's/@.*//' | sort -u | tr '\n' ' ')
for s in $imports; do
  case "$s" in
    dlopen|dlsym|dlerror|dlclose|dlinfo|dladdr|dl_iterate_phdr) ;;
    *) echo "imports $s from the host"; exit 1 ;;
  esac
done
