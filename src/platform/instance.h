#pragma once
// One running copy per configuration folder: the first copy owns a named
// local endpoint, a later copy finds it, asks the first to come to the
// front and ends.
#include <string>

// Returns true when this copy now owns `key`; false when another copy owns
// it (that copy has been asked to activate). `on_activate` runs in the
// owner whenever another copy asks.
bool instance_claim(const std::string& key, void (*on_activate)());
void instance_release();
