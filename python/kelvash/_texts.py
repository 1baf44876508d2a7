# SPDX-License-Identifier: GPL-3.0-or-later
"""Short English texts of the error codes, by code name, for a library that does not give them
itself (KelvashGetErrorText). A test holds the table to the codes of include/Kelvash.h."""

TEXTS = {
    "READ_OK": "Decoded completely",
    "READ_ERR_MEMORY": "Not enough memory for the image, or the image is too large",
    "READ_ERR_OPEN": "File not found or cannot be opened",
    "READ_ERR_READ": "Cut short: the file ends before data the format requires",
    "READ_ERR_NO_NAME": "No file name",
    "READ_ERR_BMP_FORMAT": "Not a BMP file, an unsupported bit count, or pixel data out of reach",
    "READ_ERR_BMP_COMPRESSED": "A BMP compression the decoder does not accept",
    "READ_ERR_GIF_FORMAT": "Not a GIF 87a or 89a file, or a short screen descriptor or colour table",
    "READ_ERR_JPEG": "The JPEG data is damaged",
    "READ_ERR_PNG": "The PNG data is damaged (a failed checksum, a missing chunk, or cut short)",
    "READ_ERR_PNG_INIT": "The PNG library could not start",
    "READ_ERR_PNG_LAYOUT": "PNG rows of a layout the decoder does not expect",
    "READ_ERR_TIFF": "The TIFF image data cannot be read",
    "READ_ERR_PCX": "The PCX header is refused, or its scan lines run past the end of the file",
    "READ_ERR_INCOMPLETE": "Strict check: the image data is cut short or corrupt",
    "READ_ERR_WEBP": "The WebP data is damaged",
    "READ_ERR_HEIF": "The HEIF data is damaged",
    "READ_ERR_AVIF": "The AVIF data is damaged",
    "READ_ERR_JXL": "The JPEG XL data is damaged",
    "READ_ERR_RAW": "Not a camera raw file LibRaw reads, or its raw data cannot be unpacked",
    "READ_ERR_ACCESS": "The system refused to open the file (in use, locked or access denied)",
    "READ_ERR_DECODER_FAILED": "The format's decoder failed on this file",
    "READ_ERR_OVER_BUDGET": "Not checked: the read needs more memory than its budget",
    "READ_ERR_OVER_TIME": "Not checked: the read did not end within its deadline",
}
