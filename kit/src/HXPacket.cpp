// The kit's own operations on host-made packets: naming, reference counting,
// the paging word and re-loading from a page file, and the two heightfield
// helpers. Everything else a packet does is the host's (virtual slots).
#include "contract/HXPacket.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "kit/ParallelLoop.h"
#include "kit/Services.h"

namespace {
const char kPageInFailure[] =
    "HXPacket::PageIn()   caught HXException, failed to allocate memory for re-loading file";
}  // namespace

void HXPacket::SetName(const char* text) {
    // Bounded copy of 31 bytes with zero fill; byte 31 is left as it is.
    size_t i = 0;
    if (text) {
        for (; i < 31 && text[i] != '\0'; ++i) name[i] = text[i];
    }
    for (; i < 31; ++i) name[i] = '\0';
}

int32_t HXPacket::AddRef() { return ++refCount; }

int32_t HXPacket::Release(HXPacket* packet) {
    if (!packet) return 0;
    if (packet->refCount == kDestroying) return 0;  // a release from inside Destroy
    const int32_t count = --packet->refCount;
    if (count <= 0) {
        packet->refCount = kDestroying;
        packet->Destroy();
    }
    return count;
}

bool HXPacket::FinishPagingChange() {
    if (pagingState <= 0 && pagedOut) PageIn();
    return pagingState != 0;
}

bool HXPacket::SetPageable(bool allow) {
    if (allow && CanPage(true)) {
        pagingState = kPageable;  // also drops any in-use bits
    } else {
        pagingState &= ~kPageable;
    }
    if (pagingState > 0) return true;
    return FinishPagingChange();
}

bool HXPacket::SetInUse(bool inUse) {
    if (inUse) {
        pagingState = static_cast<int32_t>(static_cast<uint32_t>(pagingState) | kInUseBits);
    } else {
        pagingState = static_cast<int32_t>(static_cast<uint32_t>(pagingState) & ~kInUseBits);
    }
    return FinishPagingChange();
}

bool HXPacket::PageIn() {
    if (!pagedOut) return false;

    const char* folder = hxkit::gServices->pagingFolder;
    std::string path(folder, strnlen(folder, sizeof(hxkit::gServices->pagingFolder)));
    path.append(pageFile, strnlen(pageFile, sizeof(pageFile)));

    bool loaded = false;
    {
        std::ifstream in(path, std::ios::in | std::ios::binary);
        try {
            loaded = Read(in);
        } catch (const HXException&) {
            hxkit::gServices->ReportError(0, kPageInFailure);
            ReloadFailed();
            return false;  // the stream closes here; the file and pagedOut stay
        }
    }
    if (loaded) {
        std::remove(path.c_str());  // a file that will not go away is left behind
        pagedOut = false;
    }
    return loaded;
}

void HXPacket::SetGeometry(const HeightfieldGeometry& geometry) {
    HeightfieldPayload* hf = Heightfield();
    if (hf->samples) hxkit::gServices->FreeMemory(hf->samples);
    hf->samples = nullptr;
    hf->width = geometry.width;
    hf->height = geometry.height;
    hf->extentX = geometry.extentX;
    hf->extentY = geometry.extentY;
    hf->extra0 = geometry.extra0;
    hf->extra1 = geometry.extra1;
    const uint32_t bytes = static_cast<uint32_t>(hf->height) * static_cast<uint32_t>(hf->width) * 4u;
    if (bytes != 0) hf->samples = static_cast<float*>(hxkit::gServices->AllocMemory(bytes));
}

void HXPacket::ClampToUnit() {
    HeightfieldPayload* hf = Heightfield();
    float* s = hf->samples;
    if (!s) return;
    const int64_t n = static_cast<int64_t>(hf->height) * static_cast<int64_t>(hf->width);
    if (n <= 0 || n > INT32_MAX) return;
    hxkit::ParallelFor(n, hxkit::kStreamBlock, hxkit::kStreamMinPerThread, [s](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
            if (s[i] < 0.0f) s[i] = 0.0f;
            if (s[i] > 1.0f) s[i] = 1.0f;
        }
    });
}
