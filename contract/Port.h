// Ports: the connection points of a device. An input Port is fed by one
// OutputPort; an OutputPort feeds any number of inputs (its consumers).
// Every port holds one packet reference per build mode.
#pragma once

#include <vector>

#include "contract/Abi.h"

class Port {
public:
    Port();
    // Slot 0: releases the three slots.
    virtual ~Port();
    // Slot 1: the output port that feeds this input, or null.
    virtual Port* GetConnection();
    // Slot 2: the owner of GetConnection(), or null.
    virtual Device* GetConnectedDevice();
    // Slot 3: links this input to `other` (null drops the link); false for
    // a null or type-incompatible partner.
    virtual bool Connect(Port* other);
    // Slot 4: drops this input's one link (the argument is ignored) and
    // retires it in the project's registry; true.
    virtual bool Disconnect(Port* which);
    // Slot 5: sets `connection`; `previous` is ignored.
    virtual void SetConnection(Port* port, Port* previous);

    // Bounded copy into name; at most 23 characters stay.
    void SetName(const char* text);
    // Stores `packet` in the slot of `mode`, taking over the caller's
    // reference; releases what was there; mode 0 offers it for paging.
    void StoreSlot(int32_t mode, HXPacket* packet);
    // The slot's packet. take: the caller owns it and the slot empties;
    // otherwise borrowed. Mode 0 marks it not pageable (take) or in use.
    HXPacket* FetchSlot(int32_t mode, bool take);
    // Releases one slot, or all three for -1 (order 1, 0, 2).
    void ReleaseSlots(int32_t mode);
    // Type masks share a bit, or either is 0.
    bool IsCompatible(const Port* other) const;

    char name[24];       // the port's name, zero-terminated
    int32_t typeMask;    // the packet types it takes or gives (0: any)
    Port* connection;    // the port it is connected to, or null
    Device* owner;       // the device it belongs to
    int32_t portKind;    // the code its device made it with (0 primary inputs, 2 Mask and Coordinate Inputs)
    HXPacket* slots[3];  // the packet of each build mode, or null
};

// An output port: it may feed several inputs (its consumers), and hands
// each a copy of what its device stores.
class OutputPort : public Port {
public:
    OutputPort();
    // Slot 0: frees the consumer list, then as Port.
    ~OutputPort() override;
    // Slot 1: the first consumer, or null.
    Port* GetConnection() override;
    // Slot 2: the first consumer's owner, or null.
    Device* GetConnectedDevice() override;
    // Slot 3: appends `other` to the consumers; false for null,
    // incompatible, or already connected here.
    bool Connect(Port* other) override;
    // Slot 4: drops consumer `which` (false when it is none), or all for null.
    bool Disconnect(Port* which) override;
    // Slot 5: previous null replaces the whole list with `port`; otherwise
    // replaces or removes the entry `previous`.
    void SetConnection(Port* port, Port* previous) override;

    // Consumer `index`, or null when there is none.
    Port* GetConsumer(int32_t index);
    // The device of consumer `index`, or null.
    Device* GetConsumerDevice(int32_t index);
    // Hands clones named "Distributed Data" to every consumer and keeps
    // `packet` (the caller's reference) in this port.
    void Distribute(int32_t mode, HXPacket* packet);
    // Hands fresh clones of this port's packet of `mode` (-1: all) again.
    void Redistribute(int32_t mode);

    std::vector<Port*> consumers;  // the inputs it feeds, in connection order
    int32_t hostWord;              // the host's own
};

HX_LAYOUT_BEGIN
HX_ASSERT_OFFSET(Port, name, 8, 4);
HX_ASSERT_OFFSET(Port, typeMask, 32, 28);
HX_ASSERT_OFFSET(Port, connection, 40, 32);
HX_ASSERT_OFFSET(Port, owner, 48, 36);
HX_ASSERT_OFFSET(Port, portKind, 56, 40);
HX_ASSERT_OFFSET(Port, slots, 64, 44);
HX_ASSERT_OFFSET(OutputPort, consumers, 88, 56);
HX_ASSERT_OFFSET(OutputPort, hostWord, 112, 68);
HX_LAYOUT_END
HX_ASSERT_SIZE(Port, 88, 56);
