// The twelve exported functions: each forwards to the extractor behind the
// handle. A null handle answers like an extractor with no file open.
#include "../../include/mediameta.h"
#include "binding/binding.h"
#include "extractor/metadata_extractor.h"

extern "C" {

// Null when no series is bound or memory runs out; a host may still pass that null to every
// function below.
MetadataExtractor* MEDIAMETA_CALL CreateMetadataExtractor(void) { return NewMetadataExtractor(); }

// Null needs no check, as delete ignores it. After this call the handle must not be used again.
void MEDIAMETA_CALL DeleteMetadataExtractor(MetadataExtractor* handle) { delete handle; }

int32_t MEDIAMETA_CALL OpenMetadataExtractor(MetadataExtractor* handle, const char* path) {
    // The null test comes first and && stops there, so a null handle yields 0 without a call; the
    // bool becomes the 1 or 0 of the C interface.
    return handle != nullptr && handle->Open(path) ? 1 : 0;
}

void MEDIAMETA_CALL CloseMetadataExtractor(MetadataExtractor* handle) {
    if (handle != nullptr) handle->Close();
}

int32_t MEDIAMETA_CALL IsVideoPresent(MetadataExtractor* handle) {
    return handle != nullptr && handle->IsVideoPresent() ? 1 : 0;
}

int32_t MEDIAMETA_CALL IsAudioPresent(MetadataExtractor* handle) {
    return handle != nullptr && handle->IsAudioPresent() ? 1 : 0;
}

void MEDIAMETA_CALL GetVideoSize(MetadataExtractor* handle, int32_t* width, int32_t* height) {
    // Returning the void call ends the function, so the zeros below are written just for a null
    // handle.
    if (handle != nullptr) return handle->GetVideoSize(width, height);
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
}

int64_t MEDIAMETA_CALL GetLengthMetadataExtractor(MetadataExtractor* handle) {
    return handle != nullptr ? handle->GetLength() : 0;
}

int32_t MEDIAMETA_CALL GetFormat(MetadataExtractor* handle, char* name) {
    return handle != nullptr && handle->GetFormat(name) ? 1 : 0;
}

void MEDIAMETA_CALL EnumMetadata(MetadataExtractor* handle, int32_t source) {
    if (handle != nullptr) handle->EnumMetadata(source);
}

int32_t MEDIAMETA_CALL GetNextMetadata(MetadataExtractor* handle, char* key, char* value) {
    if (handle != nullptr) return handle->GetNextMetadata(key, value) ? 1 : 0;
    // A host that reads the buffers despite the 0 finds empty strings; either pointer may be null
    // on this path.
    if (key != nullptr) key[0] = '\0';
    if (value != nullptr) value[0] = '\0';
    return 0;
}

int32_t MEDIAMETA_CALL GetThumbnail(MetadataExtractor* handle, uint8_t* buffer, int64_t seconds, int32_t width,
                                    int32_t height) {
    return handle != nullptr && handle->GetThumbnail(buffer, seconds, width, height) ? 1 : 0;
}
}
