// The door's run-wide state: one DoorState for the whole run.
#include "door/door_state.h"

namespace varnelle {

DoorState door_state;

void reset_door_state() { door_state = DoorState{}; }

}  // namespace varnelle
