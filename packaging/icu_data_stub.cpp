// An empty ICU data package for the self-contained quorvane program.
//
// ICU's common library refers to one symbol of its data library, the entry
// point of the built-in data package (icudt<major>_dat). quorvane uses ICU
// only for full case mapping in the root locale and for UTF-8 validation,
// whose tables are compiled into the common library itself, so the static
// program links this empty package (a table of contents with no entries) in
// place of the 30 MB libicudata.a. Any lookup of ICU data then finds nothing
// in it and falls back to ICU's data files, as with ICU's own stub data
// library.
#include <unicode/udata.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include <cstdint>

static_assert(QUORVANE_ICU_MAJOR == U_ICU_VERSION_MAJOR_NUM,
              "the ICU headers differ from the ICU version CMake found");

namespace {

// The layout of an ICU common data package with a pointer table of contents.
struct EmptyDataPackage {
  uint16_t header_size;
  uint8_t magic1;
  uint8_t magic2;
  UDataInfo info;
  uint8_t padding[8];
  uint32_t entry_count;
  uint32_t reserved;
};

static_assert(sizeof(UDataInfo) == 20);
static_assert(offsetof(EmptyDataPackage, entry_count) == 32);

}  // namespace

// U_ICUDATA_ENTRY_POINT names the symbol for the installed ICU version, e.g.
// icudt72_dat.
extern "C" U_EXPORT const EmptyDataPackage U_ICUDATA_ENTRY_POINT = {
    32,    // header_size: everything before the table of contents
    0xda,  // magic1
    0x27,  // magic2
    {
        sizeof(UDataInfo),
        0,
        U_IS_BIG_ENDIAN,
        U_CHARSET_FAMILY,
        U_SIZEOF_UCHAR,
        0,
        {0x54, 0x6f, 0x43, 0x50},  // data format "ToCP": pointer table
        {1, 0, 0, 0},              // format version
        {0, 0, 0, 0},              // data version
    },
    {},
    0,  // entry_count: no entries
    0,
};
