/*
 * Translates file types in two steps, from a header or feature format to the internal kind and
 * from there to the external code. For example 0x20002 becomes kind 0 and then type 9.
 */
#include "fileinfo/file_type_codes.h"

FileKind FileKindOfFormat(uint32_t formatCode) {
  switch (formatCode) {
    case kFormatMzExecutable:
      return kKindMzOther;
    case kFormatPe32I386:
      return kKindPe32;
    case kFormatNe:
      return kKindNe;
    case kFormatLe:
      return kKindLe;
    case kFormatSymbianExecutable:
      return kKindSymbianInstall;
    case kFormatMsi:
      return kKindMsi;
    case kFormatZip:
      return kKindZip;
    case kFormatApk:
      return kKindApk;
    case kFormatRar:
      return kKindRar;
    // Formats without a case, among them kFormatPe32Plus and kFormatLx, become kKindUnknown. The
    // Symbian install formats have no case either, because the recogniser sets their kind
    // directly.
    default:
      return kKindUnknown;
  }
}

FileTypeCode FileTypeCodeOfKind(int32_t kind) {
  switch (kind) {
    case kKindPe32:
      return kTypePe32;
    case kKindMsi:
      return kTypeMsi;
    case kKindApk:
      return kTypeApk;
    case kKindZip:
      return kTypeZip;
    case kKindRar:
      return kTypeRar;
    case kKindReserved:
      return kTypeReserved;
    case kKindAce:
      return kTypeAce;
    case kKindFallback:
      return kTypeFallback;
    case kKindSymbianInstall:
      return kTypeSymbianInstall;
    case kKindMzOther:
      return kTypeMzOther;
    case kKindNe:
      return kTypeNe;
    case kKindLe:
      return kTypeLe;
    default:
      return kTypeUnknown;
  }
}
