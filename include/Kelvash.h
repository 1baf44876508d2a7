/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The validation library's public interface: the exports (cdecl), the batch record and the error
   codes. Used by the programs that link or load the library and by its tests. */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The exports' calling convention, and what makes them visible: the .def file on Windows,
   default visibility (everything else is hidden) natively. */
#define KELVASH_API __cdecl
#if defined(_WIN32)
#define KELVASH_EXPORT
#else
#define KELVASH_EXPORT __attribute__((visibility("default")))
#endif

/* Error codes of the decoders. 0 is a good file; every other code but READ_ERR_ACCESS is an
   invalid one. The numbers 4, 10 to 14, 18, 19 and 21 are never reported.
   READ_ERR_INCOMPLETE is reported only with the strict check on, for a file that every other
   check accepts. READ_ERR_ACCESS says nothing of the content: the system refused to open an
   existing file (a sharing violation, a lock, access denied; natively EACCES or EBUSY), so the
   file could not be judged; a batch does not count it among the invalid files.
   READ_ERR_DECODER_FAILED, READ_ERR_OVER_BUDGET and READ_ERR_OVER_TIME come only from a batch,
   whose worker processes decode the files: the first is an invalid file (its decoder crashed or
   aborted on it, in two fresh workers); the other two, like READ_ERR_ACCESS, are files that
   could not be judged (not checked), which a batch does not count among the invalid files.
   KelvashGetErrorText gives a short English text for every code. */
enum
{
    READ_OK = 0,
    READ_ERR_MEMORY = 1,
    READ_ERR_OPEN = 2,
    READ_ERR_READ = 3,
    READ_ERR_NO_NAME = 5,
    READ_ERR_BMP_FORMAT = 6,
    READ_ERR_BMP_COMPRESSED = 7,
    READ_ERR_GIF_FORMAT = 8,
    READ_ERR_JPEG = 9,
    READ_ERR_PNG = 15,
    READ_ERR_PNG_INIT = 16,
    READ_ERR_PNG_LAYOUT = 17,
    READ_ERR_TIFF = 20,
    READ_ERR_PCX = 22,
    READ_ERR_INCOMPLETE = 23,     /* strict check: image data cut short or corrupt */
    READ_ERR_WEBP = 24,           /* libwebp refused the file */
    READ_ERR_HEIF = 25,           /* libheif refused the file, or its codec the primary image */
    READ_ERR_AVIF = 26,           /* the same for an AVIF file, or the file is no AVIF */
    READ_ERR_JXL = 27,            /* libjxl refused the file */
    READ_ERR_RAW = 28,            /* LibRaw did not open the file as a camera file, or failed to unpack it */
    READ_ERR_ACCESS = 29,         /* the file exists but the system refused to open it */
    READ_ERR_DECODER_FAILED = 30, /* batch: the format's decoder crashed or aborted on the file, twice */
    READ_ERR_OVER_BUDGET = 31,    /* batch, not checked: the read needs more memory than its budget */
    READ_ERR_OVER_TIME = 32       /* batch, not checked: the read did not end within its deadline */
};

/* The most threads a run uses when asked for more. */
#define KELVASH_MAX_THREADS 64
/* The most threads that "one per logical processor" (a count of 0) gives: in a 32-bit process
   the address space holds about eight of the largest photos being decoded at once, so eight
   there; 32 in a 64-bit process. */
#if defined(_WIN64) || defined(__LP64__)
#define KELVASH_AUTO_THREADS_CAP 32
#else
#define KELVASH_AUTO_THREADS_CAP 8
#endif

/* Size of KelvashBatchRecord.szCurrentFile, the NUL included. */
#define KELVASH_CURRENT_FILE_BYTES 264

/* The parameter record of KelvashProcessFiles. The caller fills it (nCurrent and nTotal 0, the
   handle variable null, result 1, done and stop 0) and keeps it and the variables it points to
   in place until the done flag is 1. */
typedef struct KelvashBatchRecord
{
    HGLOBAL hFileList;      /* caller: path list block to test; locked, never changed or freed */
    HGLOBAL* phInvalidList; /* library writes: block of the invalid paths, or null */
    BOOL bToRecycleBin;     /* caller: removal setting kept with the batch; not read */
    LPSTR pszDestFolder;    /* caller: removal setting kept with the batch; not read */
    HWND hwndOwner;         /* caller: its window; not read */
    int* pbResult;          /* library writes: 1 ended or stopped, 0 output not delivered */
    int* pbDone;            /* library writes: 0 first, 1 as the very last write (release) */
    int nCurrent;           /* library: files tested so far */
    int nTotal;             /* library: paths in the list */
    char szCurrentFile[KELVASH_CURRENT_FILE_BYTES]; /* library: path being tested */
    int* pbCancel;                                  /* caller writes: nonzero asks the run to stop */
} KelvashBatchRecord;

KELVASH_EXPORT int KELVASH_API KelvashGetLastError(void);
KELVASH_EXPORT unsigned int KELVASH_API KelvashProcessFiles(void* pRecord);
KELVASH_EXPORT int KELVASH_API KelvashIsValidFile(const char* pszPath);
KELVASH_EXPORT int KELVASH_API KelvashReadJPG(const char* pszPath);
KELVASH_EXPORT int KELVASH_API KelvashReadBMP(const char* pszPath);
KELVASH_EXPORT int KELVASH_API KelvashReadPNG(const char* pszPath);
KELVASH_EXPORT int KELVASH_API KelvashReadGIF(const char* pszPath);
KELVASH_EXPORT int KELVASH_API KelvashReadTIFF(const char* pszPath);
KELVASH_EXPORT int KELVASH_API KelvashReadPCX(const char* pszPath);
/* Returns 0 when a file stayed where it was; the thread's last error (GetLastError) is then the
   system's reason for the last such file, ERROR_CANCELLED when the Recycle Bin refused it. */
KELVASH_EXPORT int KELVASH_API KelvashRemoveFiles(HGLOBAL hFileList, BOOL bToRecycleBin, const char* pszDestFolder);
/* Turns the strict check on (nonzero) or off for every later read of the process; returns the
   previous setting, 1 or 0. Off unless asked for; the environment variable KELVASH_STRICT=1
   turns it on when the library loads. */
KELVASH_EXPORT int KELVASH_API KelvashSetStrictCheck(int enable);
KELVASH_EXPORT int KELVASH_API KelvashReadWEBP(const char* pszPath);
KELVASH_EXPORT int KELVASH_API KelvashReadHEIF(const char* pszPath);
KELVASH_EXPORT int KELVASH_API KelvashReadAVIF(const char* pszPath);
KELVASH_EXPORT int KELVASH_API KelvashReadJXL(const char* pszPath);
/* Sets how many threads each later KelvashProcessFiles run uses and returns the previous
   setting. 1, the default, tests the files one after another on the caller's thread; n > 1
   uses up to n threads (the caller's and n - 1 of the run's own, never more than files), at
   most KELVASH_MAX_THREADS; 0 uses one per logical processor, at most KELVASH_AUTO_THREADS_CAP.
   A negative n changes nothing. The environment variable KELVASH_THREADS=N sets it when the
   library loads. Whatever the count, a run gives every file the verdict and code of a
   one-thread run and lists the invalid files in list order. */
KELVASH_EXPORT int KELVASH_API KelvashSetThreadCount(int threads);
KELVASH_EXPORT int KELVASH_API KelvashReadRAW(const char* pszPath);
/* The code of every path of the batch last run to its end with this record, in the order of its
   hFileList: READ_OK for a good file (or one whose extension selects no decoder), READ_ERR_ACCESS
   for one the system refused to open and READ_ERR_OVER_BUDGET or READ_ERR_OVER_TIME for one
   that could not be judged (none of the three in the invalid list), any other code for an
   invalid one; the invalid list holds exactly the paths of those other codes, in the same order.
   Copies at most nCodes codes into pCodes (pCodes may be null to ask for the count) and returns
   the number of paths, or -1 when the library keeps no codes for the record: it never ran, its
   last run was stopped or could not read its list, or the codes could not be kept. Ask on any
   thread once the done flag reads 1; the codes stay until the next run with the same record
   ends, and of the records run last the library keeps the codes of up to 16. */
KELVASH_EXPORT int KELVASH_API KelvashGetInvalidCodes(const KelvashBatchRecord* pRecord, int* pCodes, int nCodes);
/* A short English text for an error code ("File not found or cannot be opened"); a text that
   says so for a number that is no code. Never null; the text is the library's and stays valid. */
KELVASH_EXPORT const char* KELVASH_API KelvashGetErrorText(int code);
/* Sets the memory budget of each read of a later batch run, in MiB, and returns the previous
   setting; 0, the default, is KELVASH_DEFAULT_READ_BUDGET_MB. A negative value changes nothing.
   A batch gives each of its worker processes at most three quarters of the machine's physical
   memory shared among them (never below KELVASH_SHARED_READ_BUDGET_FLOOR_MB) and a read that needs more is
   judged again alone with the whole budget; one that needs more than that is not checked
   (READ_ERR_OVER_BUDGET). The environment variable KELVASH_READ_BUDGET=N (MiB) sets it when the
   library loads. Single-file reads run in the caller's process and have no budget. */
KELVASH_EXPORT int KELVASH_API KelvashSetReadBudget(int megabytes);

/* The default budget of one read: 4 GiB where the address space holds it, 3 GiB in a 32-bit
   worker (a large-address-aware program has 4 GiB of address space on 64-bit Windows, of which
   the program, its libraries and the heap's own reserve take part). */
#if defined(_WIN64) || defined(__LP64__)
#define KELVASH_DEFAULT_READ_BUDGET_MB 4096
#else
#define KELVASH_DEFAULT_READ_BUDGET_MB 3072
#endif
#define KELVASH_SHARED_READ_BUDGET_FLOOR_MB 1024

#ifdef __cplusplus
}
#endif

#if defined(_WIN32) && !defined(_WIN64) && defined(__cplusplus)
static_assert(sizeof(KelvashBatchRecord) == 10 * 4 + KELVASH_CURRENT_FILE_BYTES,
              "the batch record has the layout of 32-bit Windows");
#endif
