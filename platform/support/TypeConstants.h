// Four-letter type codes: the first letter is the most significant byte.
#ifndef PLATFORM_SUPPORT_TYPECONSTANTS_H
#define PLATFORM_SUPPORT_TYPECONSTANTS_H

#include "platform/support/SupportDefs.h"

// Packs four characters into 32 bits: 'B', 'O', 'O', 'L' becomes 0x424F4F4C. Each argument is
// widened to uint32 before shifting so that the top letter cannot overflow a signed int. Arguments
// must lie in 0 to 255, or their extra bits spill into the neighbouring letters.
#define KELVARA_FOURCC(a, b, c, d) \
  ((type_code)(((uint32)(a) << 24) | ((uint32)(b) << 16) | ((uint32)(c) << 8) | (uint32)(d)))

// The codes are all distinct, and the letters do not always follow the name: int32 is 'LONG' and
// int8 is 'BYTE'. Changing a letter changes the number, so data tagged with the old code would no
// longer match.
enum : type_code {
  B_ANY_TYPE = KELVARA_FOURCC('A', 'N', 'Y', 'T'),
  B_BOOL_TYPE = KELVARA_FOURCC('B', 'O', 'O', 'L'),
  B_CHAR_TYPE = KELVARA_FOURCC('C', 'H', 'A', 'R'),
  B_DOUBLE_TYPE = KELVARA_FOURCC('D', 'B', 'L', 'E'),
  B_FLOAT_TYPE = KELVARA_FOURCC('F', 'L', 'O', 'T'),
  B_INT8_TYPE = KELVARA_FOURCC('B', 'Y', 'T', 'E'),
  B_INT16_TYPE = KELVARA_FOURCC('S', 'H', 'R', 'T'),
  B_INT32_TYPE = KELVARA_FOURCC('L', 'O', 'N', 'G'),
  B_INT64_TYPE = KELVARA_FOURCC('L', 'L', 'N', 'G'),
  B_UINT8_TYPE = KELVARA_FOURCC('U', 'B', 'Y', 'T'),
  B_UINT16_TYPE = KELVARA_FOURCC('U', 'S', 'H', 'T'),
  B_UINT32_TYPE = KELVARA_FOURCC('U', 'L', 'N', 'G'),
  B_UINT64_TYPE = KELVARA_FOURCC('U', 'L', 'L', 'G'),
  B_POINTER_TYPE = KELVARA_FOURCC('P', 'N', 'T', 'R'),
  B_POINT_TYPE = KELVARA_FOURCC('B', 'P', 'N', 'T'),
  B_RECT_TYPE = KELVARA_FOURCC('R', 'E', 'C', 'T'),
  B_STRING_TYPE = KELVARA_FOURCC('C', 'S', 'T', 'R'),
  B_MESSAGE_TYPE = KELVARA_FOURCC('M', 'S', 'G', 'G'),
  B_RAW_TYPE = KELVARA_FOURCC('R', 'A', 'W', 'T'),
  B_MIME_TYPE = KELVARA_FOURCC('M', 'I', 'M', 'E'),
  B_MESSENGER_TYPE = KELVARA_FOURCC('M', 'S', 'N', 'G'),
  B_REF_TYPE = KELVARA_FOURCC('R', 'R', 'E', 'F'),
  B_MIME_STRING_TYPE = KELVARA_FOURCC('M', 'I', 'M', 'S'),
  B_VECTOR_ICON_TYPE = KELVARA_FOURCC('V', 'I', 'C', 'N'),
  B_MINI_ICON_TYPE = KELVARA_FOURCC('M', 'I', 'C', 'N'),
  B_LARGE_ICON_TYPE = KELVARA_FOURCC('I', 'C', 'O', 'N'),
};

#endif
