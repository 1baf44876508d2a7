// SPDX-License-Identifier: GPL-3.0-or-later
// libheif for the native shared library, loaded on the first HEIF or AVIF read (as libtiff is,
// TiffOnDemand.cpp): libheif brings libde265, dav1d, and its encoders x265 and libaom, which a
// process that checks a JPEG never needs. The HEIF decoder calls the functions below as it calls
// libheif and the two codecs (which it starts itself), and each forwards to the real one. Linked
// into libkelvash.so only.
//
// When libheif cannot be loaded heif_context_alloc gives no context, so the HEIF or AVIF file gets
// READ_ERR_MEMORY (it could not be judged) and no other function is reached; the next file tries
// the load again (OnDemand.h).
#include "validation/OnDemand.h"

#include <dav1d/dav1d.h>
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

namespace
{
// libheif, and through it the codecs it brought along, libde265 and dav1d (dlsym on its handle
// searches them too).
COnDemandLibrary gHeif("libheif.so.1");
} // namespace

// Takes plain bytes and no context, so nothing shows that libheif is loaded yet; this call may
// itself be the one that tries the load.
int heif_has_compatible_brand(const uint8_t* data, int len, const char* brand_fourcc)
{
    // __func__ is the name of this very function, so the symbol asked for follows the definition,
    // and decltype takes the pointer type from the library's own header. A wrapper whose
    // parameters differ from the header's becomes a second overload, which makes the decltype
    // ambiguous and stops the build. Each wrapper has its own static, set up once even when
    // threads arrive together.
    static COnDemandFunction<decltype(&::heif_has_compatible_brand)> real(gHeif, __func__);
    auto function = real.Get();
    // 0 is also the answer for a brand the data does not list, so the result alone does not tell a
    // failed load from another kind of file.
    return function != nullptr ? function(data, len, brand_fourcc) : 0;
}

heif_context* heif_context_alloc(void)
{
    static COnDemandFunction<decltype(&::heif_context_alloc)> real(gHeif, __func__);
    auto function = real.Get();
    // This null is what lets the wrappers further down call real.Get() without a test: the caller
    // stops here. Without the check, a library that cannot be loaded would mean a call through a
    // null pointer.
    return function != nullptr ? function() : nullptr;
}

// The functions below are called only with a context that heif_context_alloc returned, or with
// what such a context gave, so libheif is loaded when they run.

void heif_context_free(heif_context* context)
{
    static COnDemandFunction<decltype(&::heif_context_free)> real(gHeif, __func__);
    real.Get()(context);
}

// For libheif 0 means decoding on the calling thread, while 1 still starts one background thread,
// so the two values are not interchangeable.
void heif_context_set_max_decoding_threads(heif_context* context, int max_threads)
{
    static COnDemandFunction<decltype(&::heif_context_set_max_decoding_threads)> real(gHeif, __func__);
    real.Get()(context, max_threads);
}

// The plugin is passed by pointer and holds functions of the caller, which libheif calls back
// later, so it has to stay in place after this call returns.
heif_error heif_register_decoder(heif_context* heif, const heif_decoder_plugin* decoder_plugin)
{
    static COnDemandFunction<decltype(&::heif_register_decoder)> real(gHeif, __func__);
    return real.Get()(heif, decoder_plugin);
}

// libheif keeps reading from mem after this returns, so the buffer must stay unchanged and
// allocated until the context is freed.
heif_error heif_context_read_from_memory_without_copy(heif_context* context, const void* mem, size_t size,
                                                      const heif_reading_options* options)
{
    static COnDemandFunction<decltype(&::heif_context_read_from_memory_without_copy)> real(gHeif, __func__);
    return real.Get()(context, mem, size, options);
}

// On success the caller owns the handle and gives it back with heif_image_handle_release; the
// outcome is in the returned heif_error, by value.
heif_error heif_context_get_primary_image_handle(heif_context* context, heif_image_handle** handle)
{
    static COnDemandFunction<decltype(&::heif_context_get_primary_image_handle)> real(gHeif, __func__);
    return real.Get()(context, handle);
}

int heif_context_get_number_of_top_level_images(heif_context* context)
{
    static COnDemandFunction<decltype(&::heif_context_get_number_of_top_level_images)> real(gHeif, __func__);
    return real.Get()(context);
}

// count is the room in ids, not the number of images; the result is how many IDs were written. The
// number to make room for comes from heif_context_get_number_of_top_level_images.
int heif_context_get_list_of_top_level_image_IDs(heif_context* context, heif_item_id* ids, int count)
{
    static COnDemandFunction<decltype(&::heif_context_get_list_of_top_level_image_IDs)> real(gHeif, __func__);
    return real.Get()(context, ids, count);
}

// Turns one listed ID into a handle, which needs its own release, apart from the one for the
// primary image.
heif_error heif_context_get_image_handle(heif_context* context, heif_item_id id, heif_image_handle** handle)
{
    static COnDemandFunction<decltype(&::heif_context_get_image_handle)> real(gHeif, __func__);
    return real.Get()(context, id, handle);
}

// Serves the handles of primary images, listed images and thumbnails alike.
void heif_image_handle_release(const heif_image_handle* handle)
{
    static COnDemandFunction<decltype(&::heif_image_handle_release)> real(gHeif, __func__);
    real.Get()(handle);
}

int heif_image_handle_is_primary_image(const heif_image_handle* handle)
{
    static COnDemandFunction<decltype(&::heif_image_handle_is_primary_image)> real(gHeif, __func__);
    return real.Get()(handle);
}

// Gives only the ID, so there is nothing to release afterwards.
heif_error heif_context_get_primary_image_ID(heif_context* context, heif_item_id* id)
{
    static COnDemandFunction<decltype(&::heif_context_get_primary_image_ID)> real(gHeif, __func__);
    return real.Get()(context, id);
}

// The size the file states, known before any pixel is decoded; heif_image_get_width gives that of
// a decoded plane.
int heif_image_handle_get_width(const heif_image_handle* handle)
{
    static COnDemandFunction<decltype(&::heif_image_handle_get_width)> real(gHeif, __func__);
    return real.Get()(handle);
}

int heif_image_handle_get_height(const heif_image_handle* handle)
{
    static COnDemandFunction<decltype(&::heif_image_handle_get_height)> real(gHeif, __func__);
    return real.Get()(handle);
}

int heif_image_handle_get_number_of_thumbnails(const heif_image_handle* handle)
{
    static COnDemandFunction<decltype(&::heif_image_handle_get_number_of_thumbnails)> real(gHeif, __func__);
    return real.Get()(handle);
}

// Thumbnail IDs belong to this one handle and are turned into handles by
// heif_image_handle_get_thumbnail, not by a walk over the top-level images.
int heif_image_handle_get_list_of_thumbnail_IDs(const heif_image_handle* handle, heif_item_id* ids, int count)
{
    static COnDemandFunction<decltype(&::heif_image_handle_get_list_of_thumbnail_IDs)> real(gHeif, __func__);
    return real.Get()(handle, ids, count);
}

heif_error heif_image_handle_get_thumbnail(const heif_image_handle* handle, heif_item_id id,
                                           heif_image_handle** thumbnail)
{
    static COnDemandFunction<decltype(&::heif_image_handle_get_thumbnail)> real(gHeif, __func__);
    return real.Get()(handle, id, thumbnail);
}

// Takes no context, so its arguments do not prove that libheif is loaded. It must be called only
// after heif_context_alloc has succeeded, since the pointer is used untested.
heif_decoding_options* heif_decoding_options_alloc()
{
    static COnDemandFunction<decltype(&::heif_decoding_options_alloc)> real(gHeif, __func__);
    return real.Get()();
}

void heif_decoding_options_free(heif_decoding_options* options)
{
    static COnDemandFunction<decltype(&::heif_decoding_options_free)> real(gHeif, __func__);
    real.Get()(options);
}

// The codec plugins run inside this call and come back into this file through the heif_image,
// de265 and dav1d wrappers below, so the call nests: those wrappers run before this one returns.
heif_error heif_decode_image(const heif_image_handle* handle, heif_image** image, heif_colorspace colorspace,
                             heif_chroma chroma, const heif_decoding_options* options)
{
    static COnDemandFunction<decltype(&::heif_decode_image)> real(gHeif, __func__);
    return real.Get()(handle, image, colorspace, chroma, options);
}

// Releases the pixels only; the handle the image was decoded from has its own release.
void heif_image_release(const heif_image* image)
{
    static COnDemandFunction<decltype(&::heif_image_release)> real(gHeif, __func__);
    real.Get()(image);
}

int heif_image_get_width(const heif_image* image, heif_channel channel)
{
    static COnDemandFunction<decltype(&::heif_image_get_width)> real(gHeif, __func__);
    return real.Get()(image, channel);
}

int heif_image_get_height(const heif_image* image, heif_channel channel)
{
    static COnDemandFunction<decltype(&::heif_image_get_height)> real(gHeif, __func__);
    return real.Get()(image, channel);
}

// Rows lie stride bytes apart, which may be more than their pixels fill: with a stride of 128, row
// 2 starts at byte 256 even if the image is 100 bytes wide.
const uint8_t* heif_image_get_plane_readonly(const heif_image* image, heif_channel channel, int* stride)
{
    static COnDemandFunction<decltype(&::heif_image_get_plane_readonly)> real(gHeif, __func__);
    return real.Get()(image, channel, stride);
}

// first is the index of the first warning wanted and count the room in warnings; with a count of 0
// libheif returns how many there are instead of copying them.
int heif_image_get_decoding_warnings(heif_image* image, int first, heif_error* warnings, int count)
{
    static COnDemandFunction<decltype(&::heif_image_get_decoding_warnings)> real(gHeif, __func__);
    return real.Get()(image, first, warnings, count);
}

// The plugin interface: libheif calls the decoder's codec plugins (HeifDecoder.cpp) within
// heif_decode_image, and they call these.

heif_error heif_image_create(int width, int height, heif_colorspace colorspace, heif_chroma chroma,
                             heif_image** out_image)
{
    // Has no context among its parameters; it relies on being called by a plugin, that is, while
    // libheif is already decoding.
    static COnDemandFunction<decltype(&::heif_image_create)> real(gHeif, __func__);
    return real.Get()(width, height, colorspace, chroma, out_image);
}

// Gives the image memory for one channel. It has to come before heif_image_get_plane for that
// channel, which otherwise has nothing to point at.
heif_error heif_image_add_plane(heif_image* image, heif_channel channel, int width, int height, int bit_depth)
{
    static COnDemandFunction<decltype(&::heif_image_add_plane)> real(gHeif, __func__);
    return real.Get()(image, channel, width, height, bit_depth);
}

// The writable twin of heif_image_get_plane_readonly. A plugin copying a picture into it must step
// by out_stride here and by the codec's own stride on the source side, as the two need not agree.
uint8_t* heif_image_get_plane(heif_image* image, heif_channel channel, int* out_stride)
{
    static COnDemandFunction<decltype(&::heif_image_get_plane)> real(gHeif, __func__);
    return real.Get()(image, channel, out_stride);
}

// libheif checks the number and reports one it does not know through the heif_error, which a
// direct write to the struct would not do. The two setters below work alike.
heif_error heif_nclx_color_profile_set_color_primaries(heif_color_profile_nclx* nclx, uint16_t cp)
{
    static COnDemandFunction<decltype(&::heif_nclx_color_profile_set_color_primaries)> real(gHeif, __func__);
    return real.Get()(nclx, cp);
}

heif_error heif_nclx_color_profile_set_transfer_characteristics(heif_color_profile_nclx* nclx,
                                                                uint16_t transfer_characteristics)
{
    static COnDemandFunction<decltype(&::heif_nclx_color_profile_set_transfer_characteristics)> real(gHeif, __func__);
    return real.Get()(nclx, transfer_characteristics);
}

heif_error heif_nclx_color_profile_set_matrix_coefficients(heif_color_profile_nclx* nclx, uint16_t matrix_coefficients)
{
    static COnDemandFunction<decltype(&::heif_nclx_color_profile_set_matrix_coefficients)> real(gHeif, __func__);
    return real.Get()(nclx, matrix_coefficients);
}

heif_error heif_image_set_nclx_color_profile(heif_image* image, const heif_color_profile_nclx* color_profile)
{
    static COnDemandFunction<decltype(&::heif_image_set_nclx_color_profile)> real(gHeif, __func__);
    return real.Get()(image, color_profile);
}

// Records a problem without failing the decode; heif_image_get_decoding_warnings is the call that
// reads such records.
void heif_image_add_decoding_warning(heif_image* image, heif_error err)
{
    static COnDemandFunction<decltype(&::heif_image_add_decoding_warning)> real(gHeif, __func__);
    real.Get()(image, err);
}

// libde265 and dav1d, called by those plugins only.

de265_decoder_context* de265_new_decoder(void)
{
    static COnDemandFunction<decltype(&::de265_new_decoder)> real(gHeif, __func__);
    return real.Get()();
}

// Also ends the life of pictures obtained from this decoder, so their planes must have been copied
// out before.
de265_error de265_free_decoder(de265_decoder_context* context)
{
    static COnDemandFunction<decltype(&::de265_free_decoder)> real(gHeif, __func__);
    return real.Get()(context);
}

// Expects one whole NAL unit without a start code; length is an int, so a size_t from the caller
// has to fit one.
de265_error de265_push_NAL(de265_decoder_context* context, const void* data, int length, de265_PTS pts, void* user_data)
{
    static COnDemandFunction<decltype(&::de265_push_NAL)> real(gHeif, __func__);
    return real.Get()(context, data, length, pts, user_data);
}

// Tells the decoder that no more data follows, so that it hands out pictures it would otherwise
// hold back.
de265_error de265_flush_data(de265_decoder_context* context)
{
    static COnDemandFunction<decltype(&::de265_flush_data)> real(gHeif, __func__);
    return real.Get()(context);
}

// One call does a part of the work; a nonzero *more asks for another call.
de265_error de265_decode(de265_decoder_context* context, int* more)
{
    static COnDemandFunction<decltype(&::de265_decode)> real(gHeif, __func__);
    return real.Get()(context, more);
}

// Null means that no picture is ready. The picture still belongs to the decoder, so the caller
// reads it and does not free it.
const de265_image* de265_get_next_picture(de265_decoder_context* context)
{
    static COnDemandFunction<decltype(&::de265_get_next_picture)> real(gHeif, __func__);
    return real.Get()(context);
}

// Names no picture: it acts on the decoder's output queue, so the order of calls decides which one
// goes.
void de265_release_next_picture(de265_decoder_context* context)
{
    static COnDemandFunction<decltype(&::de265_release_next_picture)> real(gHeif, __func__);
    real.Get()(context);
}

de265_chroma de265_get_chroma_format(const de265_image* image)
{
    static COnDemandFunction<decltype(&::de265_get_chroma_format)> real(gHeif, __func__);
    return real.Get()(image);
}

// Sizes are per channel: a 1920 by 1080 picture in 4:2:0 has 960 by 540 in channels 1 and 2.
int de265_get_image_width(const de265_image* image, int channel)
{
    static COnDemandFunction<decltype(&::de265_get_image_width)> real(gHeif, __func__);
    return real.Get()(image, channel);
}

int de265_get_image_height(const de265_image* image, int channel)
{
    static COnDemandFunction<decltype(&::de265_get_image_height)> real(gHeif, __func__);
    return real.Get()(image, channel);
}

int de265_get_bits_per_pixel(const de265_image* image, int channel)
{
    static COnDemandFunction<decltype(&::de265_get_bits_per_pixel)> real(gHeif, __func__);
    return real.Get()(image, channel);
}

const uint8_t* de265_get_image_plane(const de265_image* image, int channel, int* out_stride)
{
    static COnDemandFunction<decltype(&::de265_get_image_plane)> real(gHeif, __func__);
    return real.Get()(image, channel, out_stride);
}

int de265_get_image_colour_primaries(const de265_image* image)
{
    static COnDemandFunction<decltype(&::de265_get_image_colour_primaries)> real(gHeif, __func__);
    return real.Get()(image);
}

int de265_get_image_transfer_characteristics(const de265_image* image)
{
    static COnDemandFunction<decltype(&::de265_get_image_transfer_characteristics)> real(gHeif, __func__);
    return real.Get()(image);
}

int de265_get_image_matrix_coefficients(const de265_image* image)
{
    static COnDemandFunction<decltype(&::de265_get_image_matrix_coefficients)> real(gHeif, __func__);
    return real.Get()(image);
}

int de265_get_image_full_range_flag(const de265_image* image)
{
    static COnDemandFunction<decltype(&::de265_get_image_full_range_flag)> real(gHeif, __func__);
    return real.Get()(image);
}

// Fills the whole struct, so it comes first and the caller's own settings after it, before
// dav1d_open.
void dav1d_default_settings(Dav1dSettings* s)
{
    static COnDemandFunction<decltype(&::dav1d_default_settings)> real(gHeif, __func__);
    real.Get()(s);
}

// Returns 0 or a negative error code, the opposite sense of a null test on a context.
int dav1d_open(Dav1dContext** c_out, const Dav1dSettings* s)
{
    static COnDemandFunction<decltype(&::dav1d_open)> real(gHeif, __func__);
    return real.Get()(c_out, s);
}

// Takes the address of the context pointer because dav1d also sets that pointer to null.
void dav1d_close(Dav1dContext** c_out)
{
    static COnDemandFunction<decltype(&::dav1d_close)> real(gHeif, __func__);
    real.Get()(c_out);
}

// Returns the buffer to fill with sz bytes, or null when it cannot be allocated; data holds the
// reference to it.
uint8_t* dav1d_data_create(Dav1dData* data, size_t sz)
{
    static COnDemandFunction<decltype(&::dav1d_data_create)> real(gHeif, __func__);
    return real.Get()(data, sz);
}

void dav1d_data_unref(Dav1dData* data)
{
    static COnDemandFunction<decltype(&::dav1d_data_unref)> real(gHeif, __func__);
    real.Get()(data);
}

// Data that dav1d did not take stays with the caller, to be sent again or dropped with
// dav1d_data_unref. A "try again" result means that pictures must be fetched first.
int dav1d_send_data(Dav1dContext* c, Dav1dData* in)
{
    static COnDemandFunction<decltype(&::dav1d_send_data)> real(gHeif, __func__);
    return real.Get()(c, in);
}

// Here "try again" means the reverse: more data is needed before a picture comes out.
int dav1d_get_picture(Dav1dContext* c, Dav1dPicture* out)
{
    static COnDemandFunction<decltype(&::dav1d_get_picture)> real(gHeif, __func__);
    return real.Get()(c, out);
}

// Each picture fetched holds a reference to its frame memory until this call, so its planes must
// not be read afterwards.
void dav1d_picture_unref(Dav1dPicture* p)
{
    static COnDemandFunction<decltype(&::dav1d_picture_unref)> real(gHeif, __func__);
    real.Get()(p);
}
