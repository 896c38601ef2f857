#pragma once
// The one place where the layers are joined: every hook table a lower
// layer declares is filled here, in one order, before anything runs.
void wire_subsystems();
