// The built-in rows, for the look-ups.
#pragma once

#include "crypto/objects/objects.h"

// Row id (0 to OBJ_NUM_IDS - 1); an empty row has identifier 0 and no names.
const ASN1_OBJECT* obj_table_row(int id);
// The sorted index (OBJ_index_count() identifiers).
const uint8_t* obj_table_index();
