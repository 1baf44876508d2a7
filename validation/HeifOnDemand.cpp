// SPDX-License-Identifier: GPL-3.0-or-later
// libheif for the native shared library, loaded on the first HEIF or AVIF read (as libtiff is,
// TiffOnDemand.cpp): libheif brings libde265, dav1d, and its encoders x265 and libaom, which a
// process that checks a JPEG never needs. The HEIF decoder calls the functions below as it calls
// libheif, and each forwards to the real one. Linked into libkelvash.so only.
//
// When libheif cannot be loaded heif_context_alloc gives no context, so every HEIF and AVIF file
// is invalid with its format's code (and no other function is reached), and no file has the
// AVIF brand.
#include "validation/OnDemand.h"

#include <libheif/heif.h>

namespace
{
void* Heif()
{
    static void* library = OpenOnDemand("libheif.so.1");
    return library;
}

// A failure of the kind libheif gives for a file it cannot read.
heif_error NotLoaded()
{
    return heif_error{heif_error_Unsupported_filetype, heif_suberror_Unspecified, "libheif is not loaded"};
}
} // namespace

int heif_has_compatible_brand(const uint8_t* data, int len, const char* brand_fourcc)
{
    static auto real = FindOnDemand<decltype(&::heif_has_compatible_brand)>(Heif(), __func__);
    return real != nullptr ? real(data, len, brand_fourcc) : 0;
}

heif_context* heif_context_alloc(void)
{
    static auto real = FindOnDemand<decltype(&::heif_context_alloc)>(Heif(), __func__);
    return real != nullptr ? real() : nullptr;
}

// The functions below are called only with a context that heif_context_alloc returned, or with
// what such a context gave, so libheif is loaded when they run; those that only free or report
// are called as they are.
void heif_context_free(heif_context* context)
{
    static auto real = FindOnDemand<decltype(&::heif_context_free)>(Heif(), __func__);
    real(context);
}

void heif_context_set_max_decoding_threads(heif_context* context, int max_threads)
{
    static auto real = FindOnDemand<decltype(&::heif_context_set_max_decoding_threads)>(Heif(), __func__);
    real(context, max_threads);
}

heif_error heif_context_read_from_memory_without_copy(heif_context* context, const void* mem, size_t size,
                                                      const heif_reading_options* options)
{
    static auto real = FindOnDemand<decltype(&::heif_context_read_from_memory_without_copy)>(Heif(), __func__);
    return real != nullptr ? real(context, mem, size, options) : NotLoaded();
}

heif_error heif_context_get_primary_image_handle(heif_context* context, heif_image_handle** handle)
{
    static auto real = FindOnDemand<decltype(&::heif_context_get_primary_image_handle)>(Heif(), __func__);
    return real != nullptr ? real(context, handle) : NotLoaded();
}

int heif_context_get_number_of_top_level_images(heif_context* context)
{
    static auto real = FindOnDemand<decltype(&::heif_context_get_number_of_top_level_images)>(Heif(), __func__);
    return real(context);
}

int heif_context_get_list_of_top_level_image_IDs(heif_context* context, heif_item_id* ids, int count)
{
    static auto real = FindOnDemand<decltype(&::heif_context_get_list_of_top_level_image_IDs)>(Heif(), __func__);
    return real(context, ids, count);
}

heif_error heif_context_get_image_handle(heif_context* context, heif_item_id id, heif_image_handle** handle)
{
    static auto real = FindOnDemand<decltype(&::heif_context_get_image_handle)>(Heif(), __func__);
    return real != nullptr ? real(context, id, handle) : NotLoaded();
}

void heif_image_handle_release(const heif_image_handle* handle)
{
    static auto real = FindOnDemand<decltype(&::heif_image_handle_release)>(Heif(), __func__);
    real(handle);
}

int heif_image_handle_is_primary_image(const heif_image_handle* handle)
{
    static auto real = FindOnDemand<decltype(&::heif_image_handle_is_primary_image)>(Heif(), __func__);
    return real(handle);
}

int heif_image_handle_get_width(const heif_image_handle* handle)
{
    static auto real = FindOnDemand<decltype(&::heif_image_handle_get_width)>(Heif(), __func__);
    return real(handle);
}

int heif_image_handle_get_height(const heif_image_handle* handle)
{
    static auto real = FindOnDemand<decltype(&::heif_image_handle_get_height)>(Heif(), __func__);
    return real(handle);
}

int heif_image_handle_get_number_of_thumbnails(const heif_image_handle* handle)
{
    static auto real = FindOnDemand<decltype(&::heif_image_handle_get_number_of_thumbnails)>(Heif(), __func__);
    return real(handle);
}

int heif_image_handle_get_list_of_thumbnail_IDs(const heif_image_handle* handle, heif_item_id* ids, int count)
{
    static auto real = FindOnDemand<decltype(&::heif_image_handle_get_list_of_thumbnail_IDs)>(Heif(), __func__);
    return real(handle, ids, count);
}

heif_error heif_image_handle_get_thumbnail(const heif_image_handle* handle, heif_item_id id,
                                           heif_image_handle** thumbnail)
{
    static auto real = FindOnDemand<decltype(&::heif_image_handle_get_thumbnail)>(Heif(), __func__);
    return real != nullptr ? real(handle, id, thumbnail) : NotLoaded();
}

heif_decoding_options* heif_decoding_options_alloc()
{
    static auto real = FindOnDemand<decltype(&::heif_decoding_options_alloc)>(Heif(), __func__);
    return real != nullptr ? real() : nullptr;
}

void heif_decoding_options_free(heif_decoding_options* options)
{
    static auto real = FindOnDemand<decltype(&::heif_decoding_options_free)>(Heif(), __func__);
    real(options);
}

heif_error heif_decode_image(const heif_image_handle* handle, heif_image** image, heif_colorspace colorspace,
                             heif_chroma chroma, const heif_decoding_options* options)
{
    static auto real = FindOnDemand<decltype(&::heif_decode_image)>(Heif(), __func__);
    CQuietStderr quiet; // dav1d logs what it meets in damaged AV1 data
    return real != nullptr ? real(handle, image, colorspace, chroma, options) : NotLoaded();
}

void heif_image_release(const heif_image* image)
{
    static auto real = FindOnDemand<decltype(&::heif_image_release)>(Heif(), __func__);
    real(image);
}

int heif_image_get_width(const heif_image* image, heif_channel channel)
{
    static auto real = FindOnDemand<decltype(&::heif_image_get_width)>(Heif(), __func__);
    return real(image, channel);
}

int heif_image_get_height(const heif_image* image, heif_channel channel)
{
    static auto real = FindOnDemand<decltype(&::heif_image_get_height)>(Heif(), __func__);
    return real(image, channel);
}

const uint8_t* heif_image_get_plane_readonly(const heif_image* image, heif_channel channel, int* stride)
{
    static auto real = FindOnDemand<decltype(&::heif_image_get_plane_readonly)>(Heif(), __func__);
    return real(image, channel, stride);
}

int heif_image_get_decoding_warnings(heif_image* image, int first, heif_error* warnings, int count)
{
    static auto real = FindOnDemand<decltype(&::heif_image_get_decoding_warnings)>(Heif(), __func__);
    return real(image, first, warnings, count);
}
