// Ports: links between devices and the per-mode packet slots.
#include "contract/Port.h"

#include <algorithm>
#include <cstring>

#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "kit/BuildMode.h"
#include "kit/src/Connections.h"

using hxkit::ValidMode;

namespace {
// A port without an owner has no project, and the callers then skip RetireConnection.
void* ProjectOf(const Port* port) { return port->owner ? port->owner->project : nullptr; }
}  // namespace

// ---- Port -------------------------------------------------------------------

Port::Port()
    : name{}, typeMask(0), connection(nullptr), owner(nullptr), portKind(0), slots{nullptr, nullptr, nullptr} {
    SetName("Default");
}

Port::~Port() { ReleaseSlots(-1); }

Port* Port::GetConnection() { return connection; }

Device* Port::GetConnectedDevice() { return connection ? connection->owner : nullptr; }

// Null detaches both ends and still answers false. An incompatible port is refused before any
// existing link is touched.
bool Port::Connect(Port* other) {
    if (!other) {
        if (connection) connection->SetConnection(nullptr, nullptr);
        SetConnection(nullptr, nullptr);
        return false;
    }
    if (!IsCompatible(other)) return false;
    // Detaching through SetConnection(null, null) empties the former output
    // port's whole consumer list: this is how the host expects an input's own
    // Connect to behave.
    if (connection) connection->SetConnection(nullptr, nullptr);
    SetConnection(other, nullptr);
    // With a null previous port, an OutputPort replaces its whole consumer list, so this port ends
    // up as its only consumer.
    other->SetConnection(this, nullptr);
    return true;
}

bool Port::Disconnect(Port* /*which*/) {
    Port* old = connection;
    SetConnection(nullptr, old);
    if (!old) return true;
    // Passing this port as the previous one lets an OutputPort drop just this consumer and keep
    // the others.
    old->SetConnection(nullptr, this);
    if (void* project = ProjectOf(this)) hxkit::RetireConnection(project, old, this);
    return true;
}

void Port::SetConnection(Port* port, Port* /*previous*/) { connection = port; }

void Port::SetName(const char* text) {
    // Bounded copy with NUL padding, then the last byte forced to zero.
    size_t i = 0;
    if (text) {
        for (; i < sizeof(name) && text[i] != '\0'; ++i) name[i] = text[i];
    }
    for (; i < sizeof(name); ++i) name[i] = '\0';
    name[sizeof(name) - 1] = '\0';
}

// The caller's reference moves into the slot, and the reference to the former packet is given up
// first. Storing the packet the slot already holds therefore needs a second reference. Only
// packets in mode 0 are marked pageable.
void Port::StoreSlot(int32_t mode, HXPacket* packet) {
    // An invalid mode is refused: the caller keeps its reference.
    if (!ValidMode(mode)) return;
    HXPacket::Release(slots[mode]);
    slots[mode] = packet;
    if (mode == 0 && packet) packet->SetPageable(true);
}

// With take, the slot's reference passes to the caller and the slot is emptied; without it the
// pointer is borrowed and the slot keeps its reference. In mode 0 a taken packet stops being
// pageable, while a borrowed one is marked in use.
HXPacket* Port::FetchSlot(int32_t mode, bool take) {
    if (!ValidMode(mode)) return nullptr;
    HXPacket* packet = slots[mode];
    if (mode == 0 && packet) {
        if (take)
            packet->SetPageable(false);
        else
            packet->SetInUse(true);
    }
    if (take) slots[mode] = nullptr;
    return packet;
}

void Port::ReleaseSlots(int32_t mode) {
    if (mode == -1) {
        static const int32_t order[3] = {1, 0, 2};
        for (int32_t m : order) {
            HXPacket* packet = slots[m];
            // The slot is emptied before the release, so it never points at a packet that may
            // already be gone.
            slots[m] = nullptr;
            HXPacket::Release(packet);
        }
        return;
    }
    if (!ValidMode(mode)) return;
    HXPacket* packet = slots[mode];
    slots[mode] = nullptr;
    HXPacket::Release(packet);
}

bool Port::IsCompatible(const Port* other) const {
    if (!other) return false;
    // A zero mask accepts everything; otherwise one shared bit is enough: masks 1 and 3 match, 4
    // and 3 do not.
    return typeMask == 0 || other->typeMask == 0 || (typeMask & other->typeMask) != 0;
}

// ---- OutputPort ---------------------------------------------------------------

OutputPort::OutputPort() : Port(), consumers(), hostWord(0) {}

OutputPort::~OutputPort() = default;

// An output can have many consumers; the first in the list stands for the connection.
Port* OutputPort::GetConnection() { return consumers.empty() ? nullptr : consumers.front(); }

Device* OutputPort::GetConnectedDevice() {
    Port* first = GetConnection();
    return first ? first->owner : nullptr;
}

bool OutputPort::Connect(Port* other) {
    if (!other) return false;
    if (!IsCompatible(other)) return false;
    // Refuses a port already linked to this output, which would otherwise be listed twice.
    if (other->GetConnection() == this) return false;
    consumers.push_back(other);
    other->SetConnection(this, nullptr);
    return true;
}

// Given a port, drops that consumer alone and answers false if it is not listed; given null, drops
// them all. Each consumer's own link is cleared before the project is told.
bool OutputPort::Disconnect(Port* which) {
    if (which) {
        auto found = std::find(consumers.begin(), consumers.end(), which);
        if (found == consumers.end()) return false;
        which->SetConnection(nullptr, this);
        if (void* project = ProjectOf(this)) hxkit::RetireConnection(project, this, which);
        // Look again: the calls above must not leave a stale iterator behind.
        found = std::find(consumers.begin(), consumers.end(), which);
        if (found != consumers.end()) consumers.erase(found);
        return true;
    }
    // Work on a copy so that nothing a consumer does can invalidate the walk.
    const std::vector<Port*> all = consumers;
    for (Port* consumer : all) {
        if (!consumer) continue;
        consumer->SetConnection(nullptr, this);
        if (void* project = ProjectOf(this)) hxkit::RetireConnection(project, this, consumer);
    }
    consumers.clear();
    return true;
}

// The previous port selects the edit. Without one, the list becomes just the new port, or empty.
// With one, its entry is replaced in place, keeping the order, or erased when the new port is
// null: from {A, B}, (null, A) leaves {B}, while (C, null) leaves {C}. An unlisted previous port
// changes nothing.
void OutputPort::SetConnection(Port* port, Port* previous) {
    if (!previous) {
        consumers.clear();
        if (port) consumers.push_back(port);
        return;
    }
    auto found = std::find(consumers.begin(), consumers.end(), previous);
    if (found == consumers.end()) return;
    if (port)
        *found = port;
    else
        consumers.erase(found);
}

Port* OutputPort::GetConsumer(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= consumers.size()) return nullptr;
    return consumers[static_cast<size_t>(index)];
}

Device* OutputPort::GetConsumerDevice(int32_t index) {
    Port* consumer = GetConsumer(index);
    return consumer ? consumer->owner : nullptr;
}
