// Restricted mode's refusal: what every screen runs instead of a field
// editor or record command that the option word CS forbids.
#pragma once

// Tells the operator, logs their name (not the user's on screen) and waits;
// changes and stores nothing.
void refuseDisallowedField();
