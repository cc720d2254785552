// Compiled for the MSVC ABI only (never linked): including the interface
// headers checks every layout static_assert under that ABI, and the virtual
// calls below make the compiler lay out each virtual table so that its
// layout can be dumped and compared with the slot tables.
#include "contract/BuildContext.h"
#include "contract/DeviceDescriptor.h"
#include "contract/GlobalAccess.h"
#include "contract/HXPacket.h"
#include "contract/Port.h"
#include "contract/ProjectRecord.h"
#include "devices/Inverter.h"
#include "devices/SimpleGenerator.h"
#include "devices/SimpleOutput.h"
#include "devices/SimpleWorldEffect.h"
#include "kit/DeviceType.h"
#include "kit/Output.h"
#include "kit/SavedForm.h"

void ProbeDevice(Device* d) { d->RemovePort(0, 0); }
void ProbeOutput(Output* o) { o->Flag51(); }
void ProbeSimpleOutput(SimpleOutput* s) { s->Hook52(nullptr); }
void ProbeInverter(Inverter* i) { i->Compute(nullptr); }
void ProbePort(Port* p) { p->SetConnection(nullptr, nullptr); }
void ProbeOutputPort(OutputPort* p) { p->SetConnection(nullptr, nullptr); }
void ProbePacket(HXPacket* p) { p->CanPage(true); }
void ProbeContext(BuildContext* c) { c->ReportProgress(nullptr, 0, 0); }

// Every record of the offset tables, so that its layout is computed.
size_t ProbeRecords() {
    return sizeof(Device) + sizeof(Output) + sizeof(ParameterSet) + sizeof(Parameter) +
           sizeof(Port) + sizeof(OutputPort) + sizeof(HXPacket) + sizeof(ConnectionRecord) +
           sizeof(DeviceDescriptor) + sizeof(GlobalAccess) + sizeof(BuildContext) +
           sizeof(SimpleOutput) + sizeof(Inverter);
}
