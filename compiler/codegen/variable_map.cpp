// The variable map: where each operand class lies in the relay's element
// numbering, by the address map of the model in force.
#include "compiler/codegen/variable_map.h"

#include "common/operand.h"

int32_t variable_map_contact(const address_map *map, int code, int32_t index)
{
    switch (code) {
    case OPERAND_I: return map->input + index;
    case OPERAND_Z: return map->key + index - 1;
    case OPERAND_M: return map->aux + 5 * (index - 1);
    case OPERAND_Q: return map->output + 5 * (index - 1);
    case OPERAND_T: return map->timer + 3 * (index - 1);
    case OPERAND_C: return map->counter + 4 * (index - 1);
    case OPERAND_K: return map->fast_counter + index - 1;
    case OPERAND_V: return map->comparison + index - 1;
    case OPERAND_A: return map->analogue_comparator + index - 1;
    case OPERAND_H: return map->clock + index - 1;
    case OPERAND_W: return map->w + index - 1;
    default: return -1;
    }
}

// A coil sits just after its element's contact address. For Q and M the slots are plain +1, 'I'
// +2, 'S' +3 and 'R' +4, so Q2 with 'S' is output + 5 + 3 = output + 8. A timer has a plain coil
// at +1 and 'R' at +2. Any other modifier on these classes gives -1.
int32_t variable_map_coil(const address_map *map, int code, int modifier, int32_t index)
{
    const int32_t backlight_base = 118;
    int32_t base;
    switch (code) {
    case OPERAND_Q:
    case OPERAND_M:
        base = (code == OPERAND_Q ? map->output : map->aux) + 5 * (index - 1);
        switch (modifier) {
        case 0: return base + 1;
        case 'I': return base + 2;
        case 'S': return base + 3;
        case 'R': return base + 4;
        }
        return -1;
    case OPERAND_T:
        base = map->timer + 3 * (index - 1);
        if (modifier == 0)
            return base + 1;
        if (modifier == 'R')
            return base + 2;
        return -1;
    default: break;
    }
    // Every remaining class takes only the plain coil.
    if (modifier != 0)
        return -1;
    switch (code) {
    // CC, DC and RC use the three slots after a counter's 4-element block start.
    case OPERAND_CC: return map->counter + 4 * (index - 1) + 1;
    case OPERAND_DC: return map->counter + 4 * (index - 1) + 2;
    case OPERAND_RC: return map->counter + 4 * (index - 1) + 3;
    // Fast counter coils step by 3 per index, unlike the 1-per-index step of their contacts.
    case OPERAND_TK: return map->fast_counter + 3 * (index - 1) + 1;
    case OPERAND_RK: return map->fast_counter + 3 * (index - 1) + 2;
    case OPERAND_TX: return map->text + 3 * (index - 1);
    case OPERAND_RX: return map->text_reset + 3 * (index - 1);
    // TL counts from the fixed base without subtracting 1, so TL1 is 119.
    case OPERAND_TL: return backlight_base + index;
    default: return -1;
    }
}

int32_t variable_map_elements(const target_config *config, int code)
{
    switch (code) {
    case OPERAND_I: return config->input_count + config->extension_input_count;
    case OPERAND_Z: return config->key_count;
    case OPERAND_M: return AUX_RELAY_COUNT;
    case OPERAND_Q: return config->output_count + config->extension_output_count;
    case OPERAND_T: return TIMER_ELEMENT_COUNT;
    case OPERAND_C:
    case OPERAND_CC:
    case OPERAND_DC:
    case OPERAND_RC: return COUNTER_COUNT;
    case OPERAND_K:
    case OPERAND_TK:
    case OPERAND_RK: return config->fast_counter_count;
    case OPERAND_V: return COMPARISON_BLOCK_COUNT;
    case OPERAND_A: return config->analogue_comparator_count;
    case OPERAND_H: return config->clock_count;
    case OPERAND_W: return 1;
    case OPERAND_TX:
    case OPERAND_RX: return config->text_count;
    default: return -1;
    }
}
