// SPDX-License-Identifier: GPL-3.0-or-later
// tiff_digest: reads every file under the given folders with the TIFF decoder, through its path
// and its stream entry points, without and with the strict check, and prints one line per read:
// the file's path below its folder, the entry point, the mode, the code, the size and a hash of
// the image block. Two builds of the decoder that print the same lines for a corpus give the
// same codes and the same block bytes for every file of it; files that are no TIFF are read too
// (libtiff refuses them). The lines come in file name order, so that two runs can be compared
// with diff.
//
//   tiff_digest [--band-rows N] FOLDER...
//
// --band-rows asks a decoder that converts in bands for bands of N rows at least (whole strips
// or rows of tiles), to make several bands of small images; a decoder without bands ignores it.
#include "validation/decoders/TiffDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
template <class TDecoder, class = void> struct HasBandRows : std::false_type
{
};
template <class TDecoder>
struct HasBandRows<TDecoder, std::void_t<decltype(std::declval<TDecoder&>().m_nBandRows)>> : std::true_type
{
};

// FNV-1a over the block's bytes.
uint64_t HashBytes(const uint8_t* pBytes, size_t count)
{
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < count; ++i)
        hash = (hash ^ pBytes[i]) * 1099511628211ull;
    return hash;
}

struct Digest
{
    int code = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t hash = 0;
};

// The code, the size and the hash of one read's block (0 without a block); frees the block.
Digest Finish(const CTiffDecoder& decoder, HGLOBAL hBlock, uint32_t width, uint32_t height)
{
    Digest digest{decoder.m_nError, width, height, 0};
    if (hBlock == nullptr)
        return digest;
    if (const void* pBytes = GlobalLock(hBlock))
    {
        digest.hash = HashBytes(static_cast<const uint8_t*>(pBytes), GlobalSize(hBlock));
        GlobalUnlock(hBlock);
    }
    GlobalFree(hBlock);
    return digest;
}

// A template, so that a decoder without bands compiles without the member.
template <class TDecoder> TDecoder MakeDecoder(bool strict, uint32_t bandRows)
{
    TDecoder decoder;
    decoder.m_bStrict = strict;
    if constexpr (HasBandRows<TDecoder>::value)
        decoder.m_nBandRows = bandRows;
    else
        (void)bandRows;
    return decoder;
}

Digest ReadPath(const std::string& path, bool strict, uint32_t bandRows)
{
    CTiffDecoder decoder = MakeDecoder<CTiffDecoder>(strict, bandRows);
    uint32_t width = 0;
    uint32_t height = 0;
    HGLOBAL hBlock = decoder.Read(path.c_str(), &width, &height);
    return Finish(decoder, hBlock, width, height);
}

Digest ReadStream(const std::string& path, bool strict, uint32_t bandRows)
{
    FILE* pFile = std::fopen(path.c_str(), "rb");
    if (pFile == nullptr)
        return Digest{-1, 0, 0, 0};
    CTiffDecoder decoder = MakeDecoder<CTiffDecoder>(strict, bandRows);
    uint32_t width = 0;
    uint32_t height = 0;
    HGLOBAL hBlock = decoder.ReadStream(pFile, &width, &height);
    std::fclose(pFile);
    return Finish(decoder, hBlock, width, height);
}

void Print(const std::string& name, const char* entry, bool strict, const Digest& digest)
{
    std::printf("%s %s %s %d %ux%u %016llx\n", name.c_str(), entry, strict ? "strict" : "default", digest.code,
                digest.width, digest.height, static_cast<unsigned long long>(digest.hash));
}
} // namespace

int main(int argc, char** argv)
{
    uint32_t bandRows = 0;
    std::vector<std::filesystem::path> folders;
    for (int i = 1; i < argc; ++i)
    {
        std::string argument = argv[i];
        if (argument == "--band-rows" && i + 1 < argc)
            bandRows = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else
            folders.emplace_back(argument);
    }
    if (folders.empty())
    {
        std::fprintf(stderr, "usage: tiff_digest [--band-rows N] FOLDER...\n");
        return 2;
    }
    for (const std::filesystem::path& folder : folders)
    {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
        {
            if (it->is_regular_file())
                files.push_back(it->path());
        }
        if (error)
        {
            std::fprintf(stderr, "tiff_digest: cannot list %s\n", folder.string().c_str());
            return 1;
        }
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& file : files)
        {
            std::string name = file.lexically_relative(folder).generic_string();
            for (bool strict : {false, true})
            {
                Print(name, "path", strict, ReadPath(file.string(), strict, bandRows));
                Print(name, "stream", strict, ReadStream(file.string(), strict, bandRows));
            }
        }
    }
    std::fflush(stdout);
    return 0;
}
