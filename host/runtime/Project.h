// The host's project record: the part of a project that devices see through
// their `project` member. It is laid out as ProjectRecordLayout (world
// extents with the current index, the connection registry and its tag
// table) and keeps the storage behind those lists.
//
// Registry: when the host connects an output port to an input it adds a
// connection record carrying the tag of the upstream device. One tag is
// shared by all links leaving that device, so retiring one link (the kit
// does that when a port disconnects) keeps the tag in use while others
// remain, and retiring the last clears it.
//
// The kit writes into the record while ports disconnect, so the record must
// not move: a Project is neither copied nor moved.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "contract/ProjectRecord.h"
#include "host/runtime/HostBuildContext.h"

namespace host::runtime {

class Project {
public:
    Project();
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    // What a device's `project` member points at.
    void* Record() { return &record_; }

    // World extents; the current one sizes memory estimates.
    int32_t AddExtent(const WorldSection& section, int32_t resolution);
    void SetCurrentExtent(int32_t index) { record_.currentExtent = index; }
    int32_t CurrentExtent() const { return record_.currentExtent; }
    const std::vector<WorldExtent>& Extents() const { return extents_; }

    // Records a new link from `output` (owned by `upstream`) to `input`.
    // Retired records are dropped first, so the list holds live links only
    // between kit calls; a caller that knows no port disconnected since its
    // last link passes dropRetired = false and saves the scan.
    void AddConnection(Port* output, Port* input, Device* upstream, bool dropRetired = true);
    // Retires every record and frees every tag (before a whole graph goes).
    void RetireAll();
    // The tag of upstream's links, or -1 when it has none.
    int32_t TagOf(Device* upstream) const;
    bool TagInUse(int32_t tag) const;
    // Active records linking a and b, in either order.
    int32_t CountLinks(Port* a, Port* b) const;
    int32_t ActiveConnections() const;
    const std::vector<ConnectionRecord>& Connections() const { return connections_; }
    // The device is gone: its tag may be handed to another device.
    void ForgetDevice(Device* device);

private:
    int32_t TagFor(Device* upstream);
    void DropRetired();
    void Sync();
    void SyncRecord(size_t index);
    void SyncLists();

    ProjectRecordLayout record_{};
    std::vector<WorldExtent> extents_;
    std::vector<ConnectionRecord> connections_;
    std::vector<std::vector<int32_t>> tagLists_;  // parallel to connections_
    std::vector<TagEntry> tagTable_;
    std::map<Device*, int32_t> tags_;
    std::vector<int32_t> freeTags_;
};

}  // namespace host::runtime
