/*
 * Keeps extents, connection records and tags in vectors and mirrors each vector's start, end and
 * capacity as raw pointers in record_, which is what devices see. A change that can resize or
 * reallocate a vector must therefore end in SyncLists or Sync, or those pointers go stale.
 * AddConnection gets its tag from TagFor, while DropRetired, RetireAll and ForgetDevice take
 * records and tags away again. Entry i of tagLists_ holds the storage that the tag pointers of
 * entry i of connections_ refer to, so both lists change together.
 */
#include "host/runtime/Project.h"

#include <algorithm>
#include <cstring>

namespace host::runtime {

Project::Project() {
    record_.currentExtent = 0;
    Sync();
}

int32_t Project::AddExtent(const WorldSection& section, int32_t resolution) {
    WorldExtent extent;
    std::memset(&extent, 0, sizeof(extent));
    extent.x0 = section.x0;
    extent.y0 = section.y0;
    extent.x1 = section.x1;
    extent.y1 = section.y1;
    extent.resolution = resolution;
    extents_.push_back(extent);
    Sync();
    return static_cast<int32_t>(extents_.size()) - 1;
}

// Prefers the tag the device already has, then the most recently freed one, and grows the table
// only when neither exists.
int32_t Project::TagFor(Device* upstream) {
    auto found = tags_.find(upstream);
    if (found != tags_.end()) {
        // The flag may have been cleared when the device's last link was retired, so a new link
        // sets it again.
        tagTable_[static_cast<size_t>(found->second)].inUse = 1;
        return found->second;
    }
    int32_t tag;
    if (!freeTags_.empty()) {
        tag = freeTags_.back();
        freeTags_.pop_back();
    } else {
        // A tag is its own index in the table: with three entries present, the new tag is 3.
        tag = static_cast<int32_t>(tagTable_.size());
        tagTable_.push_back(TagEntry{static_cast<uint32_t>(tag), 0, 0});
    }
    tagTable_[static_cast<size_t>(tag)].inUse = 1;
    tags_[upstream] = tag;
    return tag;
}

void Project::AddConnection(Port* output, Port* input, Device* upstream, bool dropRetired) {
    if (dropRetired) DropRetired();
    const int32_t tag = TagFor(upstream);
    ConnectionRecord record;
    std::memset(&record, 0, sizeof(record));
    record.portA = output;
    record.portB = input;
    record.active = 1;
    connections_.push_back(record);
    tagLists_.push_back(std::vector<int32_t>{tag});
    // Records that moved with the list keep their tag pointers (each tag
    // list keeps its storage when the outer list grows): only the new record
    // and the record's own list pointers need setting.
    SyncRecord(connections_.size() - 1);
    SyncLists();
}

void Project::RetireAll() {
    connections_.clear();
    tagLists_.clear();
    for (TagEntry& entry : tagTable_) entry.inUse = 0;
    freeTags_.clear();
    // Pushed from highest to lowest because TagFor takes from the back: three tags give the list
    // 2, 1, 0, and tag 0 is handed out first.
    for (size_t tag = tagTable_.size(); tag-- > 0;) freeTags_.push_back(static_cast<int32_t>(tag));
    tags_.clear();
    SyncLists();
}

void Project::DropRetired() {
    size_t kept = 0;
    for (size_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i].active == 0) continue;
        // Live records slide down in order: with active flags 1, 0, 1, record 2 moves to slot 1
        // and kept ends at 2. A record already in place is skipped, since moving a vector onto
        // itself could empty it.
        if (kept != i) {
            connections_[kept] = connections_[i];
            tagLists_[kept] = std::move(tagLists_[i]);
        }
        ++kept;
    }
    connections_.resize(kept);
    tagLists_.resize(kept);
    Sync();
}

int32_t Project::TagOf(Device* upstream) const {
    auto found = tags_.find(upstream);
    return found == tags_.end() ? -1 : found->second;
}

bool Project::TagInUse(int32_t tag) const {
    // The range check lets callers pass the -1 that TagOf returns for a device without a tag.
    if (tag < 0 || static_cast<size_t>(tag) >= tagTable_.size()) return false;
    return tagTable_[static_cast<size_t>(tag)].inUse != 0;
}

int32_t Project::CountLinks(Port* a, Port* b) const {
    int32_t count = 0;
    for (const ConnectionRecord& record : connections_)
        if (record.active != 0 &&
            ((record.portA == a && record.portB == b) || (record.portA == b && record.portB == a)))
            ++count;
    return count;
}

int32_t Project::ActiveConnections() const {
    return static_cast<int32_t>(
        std::count_if(connections_.begin(), connections_.end(), [](const ConnectionRecord& r) { return r.active != 0; }));
}

void Project::ForgetDevice(Device* device) {
    auto found = tags_.find(device);
    if (found == tags_.end()) return;
    const int32_t tag = found->second;
    // The mapping goes even if the tag stays taken, so a later device at the same address does not
    // inherit it.
    tags_.erase(found);
    // A tag still listed by a live record stays taken.
    bool listed = false;
    for (size_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i].active == 0) continue;
        const ConnectionRecord& r = connections_[i];
        for (const int32_t* t = r.tagsFirst; t && t != r.tagsLast; ++t)
            if (*t == tag) listed = true;
    }
    if (!listed) {
        tagTable_[static_cast<size_t>(tag)].inUse = 0;
        freeTags_.push_back(tag);
    }
}

void Project::SyncRecord(size_t i) {
    // Only live records are re-pointed; their tag lists are the host's and
    // were never touched by the kit.
    ConnectionRecord& r = connections_[i];
    std::vector<int32_t>& list = tagLists_[i];
    if (r.active == 0) return;
    r.tagsHostWord = nullptr;
    // An empty list is shown as three null pointers, which is why ForgetDevice tests for null
    // before walking the tags.
    r.tagsFirst = list.empty() ? nullptr : list.data();
    r.tagsLast = list.empty() ? nullptr : list.data() + list.size();
    r.tagsCapacity = list.empty() ? nullptr : list.data() + list.capacity();
}

void Project::SyncLists() {
    record_.extentsFirst = extents_.empty() ? nullptr : extents_.data();
    record_.extentsLast = extents_.empty() ? nullptr : extents_.data() + extents_.size();
    record_.extentsCapacity = extents_.empty() ? nullptr : extents_.data() + extents_.capacity();
    record_.connectionsFirst = connections_.empty() ? nullptr : connections_.data();
    record_.connectionsLast = connections_.empty() ? nullptr : connections_.data() + connections_.size();
    record_.connectionsCapacity = connections_.empty() ? nullptr : connections_.data() + connections_.capacity();
    record_.tagTableFirst = tagTable_.empty() ? nullptr : tagTable_.data();
    record_.tagTableLast = tagTable_.empty() ? nullptr : tagTable_.data() + tagTable_.size();
    record_.tagTableCapacity = tagTable_.empty() ? nullptr : tagTable_.data() + tagTable_.capacity();
}

void Project::Sync() {
    for (size_t i = 0; i < connections_.size(); ++i) SyncRecord(i);
    SyncLists();
}

}  // namespace host::runtime
