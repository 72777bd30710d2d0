// The relay's variable map: the element address of an operand in a contact
// cell or as a coil, and how many elements of its class the model has.
#pragma once

#include <cstdint>

#include "compiler/frontend/target.h"

// Element address of an operand in a contact cell, -1 when it has none.
int32_t variable_map_contact(const address_map *map, int code, int32_t index);
// Element address of a coil with its modifier (0, 'I', 'S', 'R'), -1 when
// the combination has none.
int32_t variable_map_coil(const address_map *map, int code, int modifier, int32_t index);
// Elements of the operand's class on the model configured; -1 where no count
// applies (constants, the backlight).
int32_t variable_map_elements(const target_config *config, int code);
