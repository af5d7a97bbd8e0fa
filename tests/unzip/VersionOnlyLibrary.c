/* A libvbuzip10.so that has UzpVersion2 but lacks Wiz_SingleEntryUnzip. */
#include "vbuzip.h"

__attribute__((visibility("default"))) void UzpVersion2(UnzipVersionInfo* info) {
    info->InterfaceVersion[0] = 7;
    info->InterfaceVersion[1] = 8;
    info->InterfaceVersion[2] = 9;
}
