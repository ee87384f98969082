// Status codes of the crypto core's API (512-551) and the translation of the engines' internal
// codes (0-20) into them. 0 is success everywhere.
#pragma once

enum : int {
    cc_ok = 0,
    cc_err_info_already_set = 512,
    cc_err_info_data = 513,          // info absent or not in an accepted form
    cc_err_not_initialised = 514,
    cc_err_no_info = 515,            // no info, so no handler
    cc_err_bad_algorithm = 516,      // not a live algorithm object
    cc_err_wrong_class = 517,        // getter or handler of the wrong class
    cc_err_memory = 518,
    cc_err_cancelled = 519,
    cc_err_general = 520,
    cc_err_internal_3 = 521,
    cc_err_internal_4 = 522,
    cc_err_walk_stop = 523,          // ends a chooser walk
    cc_err_malformed = 524,
    cc_err_data_length = 525,        // wrong data length or truncated encoding
    cc_err_key_already_set = 526,
    cc_err_no_conversion = 527,
    cc_err_key_length = 528,
    cc_err_key_empty = 529,
    cc_err_bad_key = 530,            // not a live key object
    cc_err_getter = 531,
    cc_err_size_unsupported = 533,
    cc_err_state = 534,
    cc_err_not_available = 535,      // information absent; operation not supported by the method
    cc_err_output_small = 536,
    cc_err_random_not_initialised = 538,
    cc_err_bad_random = 539,
    cc_err_signature = 540,
    cc_err_unsupported = 541,
    cc_err_key_material = 542,
    cc_err_no_method = 545,
    cc_err_key_value = 547,
    cc_err_null_data = 548,
    cc_err_internal_19 = 550,
    cc_err_internal_20 = 551,
};

// Internal codes of the engines and method operations.
enum : int {
    cc_int_ok = 0,
    cc_int_cancelled = 1,
    cc_int_range = 5,
    cc_int_length = 6,
    cc_int_size = 7,
    cc_int_retry = 8,
    cc_int_not_supported = 9,
    cc_int_output_small = 10,
    cc_int_state = 11,
    cc_int_key_length = 12,
    cc_int_parameter = 13,
    cc_int_memory = 16,
    cc_int_key_value = 17,
};

// Internal code to API code; any code above 20 (or below 0) gives 520.
int cc_error_to_api(int internal_code);
