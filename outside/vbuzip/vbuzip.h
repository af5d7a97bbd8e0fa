/* libvbuzip10: lists, tests and extracts ZIP archives for a caller that talks
 * to it through two exports, a few plain C records and five callbacks.
 *
 * The program loads this library at run time (dlopen) and never links it, so
 * everything here is C with fixed-width fields. Texts in both directions are
 * zero-terminated UTF-8 byte strings; entry paths always use "/" between
 * folders. The callbacks are called synchronously on the calling thread, from
 * inside Wiz_SingleEntryUnzip, and must not let a C++ exception escape.
 *
 * Record layout. The fields keep the order and 32-bit widths of the records of
 * the 32-bit library this one replaces; pointers have the native width. On a 32-bit build
 * the records are 68 (UnzipOptions) and 44 (UnzipCallbacks) bytes. On 64-bit
 * Linux (LP64) they are:
 *
 *   UnzipOptions, 80 bytes, 8-byte aligned
 *     0 ExtractOnlyNewer    4 SpaceToUnderscore   8 PromptToOverwrite
 *    12 MessageLevel       16 Reserved1          20 TestOnly
 *    24 ListOnly           28 Reserved2          32 Reserved3
 *    36 UseFolderNames     40 OverwriteExisting  44 ConvertCRToCRLF
 *    48 Reserved4          52 CaseSensitive      56 Reserved5
 *    60 (4 bytes of padding the compiler inserts to align the pointers)
 *    64 ZipFile (pointer)  72 ExtractFolder (pointer)
 *
 *   UnzipCallbacks, 72 bytes, 8-byte aligned
 *     0 Print  8 Sound  16 Replace  24 Password  32 Message  40 Service
 *    48 Counters[5] (five 32-bit values)  68 (4 bytes of tail padding)
 *
 *   UnzipNameList: 1024 pointers (8192 bytes on 64-bit).
 *   UnzipVersionInfo: 64 bytes on every platform (no pointers).
 *
 * The static assertions at the end of this header hold the 64-bit layout.
 *
 * ----------------------------------------------------------------------------
 * Options (flags are 1 for true, 0 for false; any non-zero value counts as 1)
 *
 *   ListOnly           Nothing is extracted or tested: every selected entry,
 *                      folders and links included, is reported through the
 *                      Message callback. ListOnly takes precedence over
 *                      TestOnly.
 *   TestOnly           Every selected entry is read in full and its size and
 *                      CRC-32 checked; nothing is written. ExtractFolder is
 *                      not used.
 *   UseFolderNames     1: an entry is written at its archive path below the
 *                      extraction folder, creating every folder on the way;
 *                      folder entries create their folder. 0: only the last
 *                      part of the path is used and folder entries are skipped.
 *   OverwriteExisting  1: a file that already exists at an entry's place is
 *                      replaced without asking. Replacing means the new file
 *                      is written under a temporary name in the same folder
 *                      and renamed over the old name, so a link standing there
 *                      is replaced itself and its target is never written.
 *   PromptToOverwrite  Used only when OverwriteExisting is 0: the Replace
 *                      callback is asked for each existing file (see below).
 *   (both 0)           An existing file is kept and the entry is skipped with
 *                      a "skipping" line at message level 0; this is not an
 *                      error (result 0).
 *   ExtractOnlyNewer   An entry whose file exists is extracted only when the
 *                      existing file's modification time is older than the
 *                      entry's; it then replaces the file without asking (the
 *                      option is the consent). Same age or newer: skipped, not
 *                      an error. Entries without a file are extracted.
 *   SpaceToUnderscore  Every space in the written path becomes "_" (folders
 *                      included). Matching of include names uses the archive
 *                      path unchanged.
 *   ConvertCRToCRLF    Line ends of every extracted file are written as CR LF:
 *                      a lone CR, a lone LF and CR LF all become CR LF. The
 *                      archive's CRC and size are checked on the data before
 *                      the conversion.
 *   CaseSensitive      1: include and exclude names match archive paths
 *                      exactly. 0: letters A-Z and a-z match either way; other
 *                      characters must be equal.
 *   MessageLevel       What goes to the Print callback:
 *                        0 (and negative values) one line per entry acted on
 *                          (" extracting: p", "  inflating: p", "   creating: p/",
 *                          "    testing: p   OK", "   skipping: p ...") and
 *                          every problem;
 *                        1 problems only (lines beginning "error:",
 *                          "warning:" or "caution:");
 *                        2 and above: nothing.
 *   Reserved1..5       Ignored; callers pass 0.
 *
 * Entry paths are checked before anything is written. An entry is refused
 * (reported, never written, result at least VBUZ_WARNING) when its path is
 * absolute, contains a ".." part, begins with a drive ("C:"), or has a part
 * that is a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, also with an
 * extension); "\" counts as a folder separator for this check and for the path
 * written. Symbolic-link entries are refused the same way: no link is ever
 * created. Folders are never entered through a link: a link or file standing
 * where a folder is needed makes the entry fail. File permissions from the
 * archive (Unix-made entries) are applied as read, write and run bits only,
 * minus the process umask; set-user-id, set-group-id and sticky bits are
 * dropped. Entries from other systems get rw-rw-rw- (r--r--r-- when marked
 * read-only), minus the umask. Folders get rwxrwxrwx minus the umask. Each
 * file's modification time is set to the entry's.
 *
 * Each file is written under a temporary name (".vbuzip-*.tmp") and renamed to
 * its own name only after its size and CRC-32 have been checked, so a failed
 * entry leaves no half-written file under its name and an existing file is
 * replaced all at once. Data beyond the recorded size stops the entry at once.
 *
 * ----------------------------------------------------------------------------
 * Result codes of Wiz_SingleEntryUnzip. When several problems occur the largest
 * code is returned.
 */
#ifndef VBUZIP_H
#define VBUZIP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VBUZ_OK = 0,           /* every selected entry was done */
    VBUZ_WARNING = 1,      /* entries were refused (unsafe path, link entry) */
    VBUZ_ERROR = 2,        /* entries failed: CRC or size mismatch, bad data */
    VBUZ_BADZIP = 3,       /* the archive's structure is damaged or not ZIP */
    VBUZ_NOMEMORY = 4,     /* memory ran out */
    VBUZ_NOARCHIVE = 9,    /* the archive cannot be found or opened */
    VBUZ_PARAMETER = 10,   /* bad arguments: null record, bad list, no path */
    VBUZ_NOMATCH = 11,     /* an include name matched no entry */
    VBUZ_DISK = 50,        /* a folder or file could not be created or written */
    VBUZ_CANCELLED = 80,   /* the Service callback asked to stop */
    VBUZ_UNSUPPORTED = 81, /* an entry's compression or encryption is unknown */
    VBUZ_BADPASSWORD = 82  /* an encrypted entry was skipped: no or wrong password */
};

/* Answers of the Replace callback. Any other value counts as VBUZ_REPLACE_NO. */
enum {
    VBUZ_REPLACE_NO = 100,  /* keep the existing file, skip this entry */
    VBUZ_REPLACE_YES = 102, /* replace this file */
    VBUZ_REPLACE_ALL = 103, /* replace this and every later file without asking */
    VBUZ_REPLACE_NONE = 104 /* keep this and every later file without asking */
};

/* Bits of the flags byte handed to the Message callback. */
enum { VBUZ_ENTRY_ENCRYPTED = 0x40 };

/* Size of the zero-filled buffer handed to the Password callback. */
enum { VBUZ_PASSWORD_BUFFER = 256 };

/* Gives a message text of `length` bytes (no terminating zero is promised).
 * Returns 0; the value is ignored. */
typedef int32_t (*UnzipPrintCallback)(const char* text, uint32_t length);
/* Never called; the field stays for the layout and callers pass null. */
typedef void (*UnzipSoundCallback)(void);
/* Asks whether the existing file at `path` (extraction folder + "/" + written
 * path, zero-terminated) may be replaced; returns one of VBUZ_REPLACE_*. */
typedef int32_t (*UnzipReplaceCallback)(const char* path);
/* Asks for the password of the encrypted entry `entry`. `buffer` holds
 * `bufferSize` (VBUZ_PASSWORD_BUFFER) zero bytes; the callee writes at most
 * bufferSize - 1 bytes, so the password stays zero-terminated. `prompt` is a
 * short text. Returns 0 when a password was written, non-zero to skip the
 * entry. A wrong password is asked for again, at most three times per entry. */
typedef int32_t (*UnzipPasswordCallback)(char* buffer, int32_t bufferSize, const char* prompt,
                                         const char* entry);
/* Reports one entry of a listing:
 *   packedSize  bytes the entry occupies in the archive (encryption header
 *               included);
 *   size        bytes when extracted;
 *   ratio       packedSize as a percentage of size, rounded down, 0 for an
 *               empty entry, at most 32767;
 *   month (1-12), day, year (four digits), hour, minute: the entry's local
 *               modification time;
 *   reserved    always 0;
 *   path        the archive path, "/" between folders, ending in "/" for a
 *               folder entry;
 *   method      the compression method's name: "Stored", "Shrunk", "Reduced",
 *               "Imploded", "Deflated", "Deflate64", "BZip2", "LZMA", "Zstd",
 *               "XZ", "JPEG", "WavPack", "PPMd" or "Unknown";
 *   crc         the recorded CRC-32;
 *   flags       VBUZ_ENTRY_ENCRYPTED when the entry is encrypted. */
typedef void (*UnzipMessageCallback)(uint64_t packedSize, uint64_t size, int32_t ratio,
                                     int32_t month, int32_t day, int32_t year, int32_t hour,
                                     int32_t minute, char reserved, const char* path,
                                     const char* method, uint32_t crc, char flags);
/* Announces the entry about to be handled (in every mode): `text` is its
 * archive path and `length` counts its bytes including the terminating zero.
 * Returns non-zero to stop the whole call (result VBUZ_CANCELLED). */
typedef int32_t (*UnzipServiceCallback)(const char* text, uint32_t length);

typedef struct UnzipOptions {
    int32_t ExtractOnlyNewer;
    int32_t SpaceToUnderscore;
    int32_t PromptToOverwrite;
    int32_t MessageLevel;
    int32_t Reserved1;
    int32_t TestOnly;
    int32_t ListOnly;
    int32_t Reserved2;
    int32_t Reserved3;
    int32_t UseFolderNames;
    int32_t OverwriteExisting;
    int32_t ConvertCRToCRLF;
    int32_t Reserved4;
    int32_t CaseSensitive;
    int32_t Reserved5;
    /* The archive's path; required. */
    const char* ZipFile;
    /* The folder to extract into, created when missing; required for an
     * extraction (an empty text gives VBUZ_PARAMETER), unused otherwise. */
    const char* ExtractFolder;
} UnzipOptions;

typedef struct UnzipCallbacks {
    UnzipPrintCallback Print;
    UnzipSoundCallback Sound;
    UnzipReplaceCallback Replace;
    UnzipPasswordCallback Password;
    UnzipMessageCallback Message;
    UnzipServiceCallback Service;
    /* Zero on entry; the library leaves them alone. */
    int32_t Counters[5];
} UnzipCallbacks; /* every callback may be null: it is then not called */

#define VBUZ_NAME_SLOTS 1024

/* Slots 0..n-1 hold the names, slot n an empty text, the rest null. The
 * library reads exactly the count it is given (at most 1023). */
typedef struct UnzipNameList {
    const char* Names[VBUZ_NAME_SLOTS];
} UnzipNameList;

typedef struct UnzipVersionInfo {
    /* Set to 64 by the caller; with a smaller value nothing is written. */
    int32_t StructLength;
    /* 2: data is decompressed with zlib; 4: AES-encrypted entries can be read. */
    int32_t Flags;
    char BetaLevel[10];          /* "release" */
    char Date[20];               /* the release date, "YYYY-MM-DD" */
    char CompressionVersion[10]; /* the libzip version in use, e.g. "1.7.3" */
    /* Each version is major, minor, revision and one reserved byte. */
    uint8_t UnzipVersion[4];     /* the extraction engine */
    uint8_t ListVersion[4];      /* the listing */
    uint8_t LibzipVersion[4];    /* libzip, as CompressionVersion */
    uint8_t InterfaceVersion[4]; /* this interface: the version callers report */
} UnzipVersionInfo;

/* Lists, tests or extracts the archive named in `options` (see the option notes
 * above). An include count of 0 selects every entry; otherwise the entries
 * whose archive paths equal one of the include names. An exclude count of 0
 * excludes nothing. Counts above 1023, a null list with a non-zero count or a
 * null name within the count give VBUZ_PARAMETER. Gives back a VBUZ_* code. */
int32_t Wiz_SingleEntryUnzip(int32_t includeCount, const UnzipNameList* includes,
                             int32_t excludeCount, const UnzipNameList* excludes,
                             const UnzipOptions* options, const UnzipCallbacks* callbacks);

/* Fills `info` when its StructLength is at least 64. */
void UzpVersion2(UnzipVersionInfo* info);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define VBUZ_STATIC_ASSERT static_assert
#else
#define VBUZ_STATIC_ASSERT _Static_assert
#endif

VBUZ_STATIC_ASSERT(sizeof(UnzipVersionInfo) == 64, "UnzipVersionInfo is 64 bytes");
VBUZ_STATIC_ASSERT(offsetof(UnzipVersionInfo, InterfaceVersion) == 60, "version at 60");
VBUZ_STATIC_ASSERT(offsetof(UnzipOptions, CaseSensitive) == 52, "flags keep their offsets");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
VBUZ_STATIC_ASSERT(offsetof(UnzipOptions, ZipFile) == 64, "64-bit: archive path at 64");
VBUZ_STATIC_ASSERT(offsetof(UnzipOptions, ExtractFolder) == 72, "64-bit: folder at 72");
VBUZ_STATIC_ASSERT(sizeof(UnzipOptions) == 80, "64-bit: UnzipOptions is 80 bytes");
VBUZ_STATIC_ASSERT(offsetof(UnzipCallbacks, Service) == 40, "64-bit: Service at 40");
VBUZ_STATIC_ASSERT(offsetof(UnzipCallbacks, Counters) == 48, "64-bit: counters at 48");
VBUZ_STATIC_ASSERT(sizeof(UnzipCallbacks) == 72, "64-bit: UnzipCallbacks is 72 bytes");
#elif UINTPTR_MAX == 0xFFFFFFFFu
VBUZ_STATIC_ASSERT(sizeof(UnzipOptions) == 68, "32-bit: UnzipOptions is 68 bytes");
VBUZ_STATIC_ASSERT(sizeof(UnzipCallbacks) == 44, "32-bit: UnzipCallbacks is 44 bytes");
#endif

#endif
