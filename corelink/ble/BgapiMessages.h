// The BGAPI messages of a Bluetooth LE dongle, in the protocol's order: per class (0 system,
// 1 flash, 2 attributes, 3 connection, 4 attclient, 5 sm, 6 gap, 7 hardware, 8 test, 9 dfu), the
// commands (each answered by the response of the same name) and the events, by id.
//
// X(class, name, command format, command secrecy, response layout, response format) and
// X(class, name, event layout, event format, event secrecy). A format lists the parameter kinds
// in order; UNKNOWN marks a message whose parameters this library does not use: such a command is
// never sent, and such a response or event reaches its handler as raw payload bytes. Layout KNOWN
// means a record of the message's parameters is defined in BleAbstract.h; RAW means the raw bytes.
// SECRET_YES marks parameters that may carry terminal texts, card data or the passkey. A trace line
// shows a packet's bytes only when its format is known and it is not secret; otherwise its header
// and its length.
#pragma once

// clang-format off
#define BGAPI_COMMANDS(X) \
    X(system, reset,                     F(U8), SECRET_NO, RAW, UNKNOWN) \
    X(system, hello,                     UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, address_get,               UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, reg_write,                 UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, reg_read,                  UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, get_counters,              UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, get_connections,           UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, read_memory,               UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, get_info,                  UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, endpoint_tx,               UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, whitelist_append,          UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, whitelist_remove,          UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, whitelist_clear,           UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, endpoint_rx,               UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(system, endpoint_set_watermarks,   UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(flash, ps_defrag,                  UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(flash, ps_dump,                    UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(flash, ps_erase_all,               UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(flash, ps_save,                    UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(flash, ps_load,                    UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(flash, ps_erase,                   UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(flash, erase_page,                 UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(flash, write_data,                 UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(flash, read_data,                  UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(attributes, write,                 UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(attributes, read,                  UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(attributes, read_type,             UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(attributes, user_read_response,    UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(attributes, user_write_response,   UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(connection, disconnect,            UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(connection, get_rssi,              UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(connection, update,                UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(connection, version_update,        UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(connection, channel_map_get,       UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(connection, channel_map_set,       UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(connection, features_get,          UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(connection, get_status,            UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(connection, raw_tx,                UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(attclient, find_by_type_value,     UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(attclient, read_by_group_type,     F(U8, U16, U16, U8ARRAY), SECRET_NO, RAW, UNKNOWN) \
    X(attclient, read_by_type,           UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(attclient, find_information,       F(U8, U16, U16), SECRET_NO, RAW, UNKNOWN) \
    X(attclient, read_by_handle,         F(U8, U16), SECRET_NO, RAW, UNKNOWN) \
    X(attclient, attribute_write,        F(U8, U16, U8ARRAY), SECRET_YES, RAW, UNKNOWN) \
    X(attclient, write_command,          UNKNOWN, SECRET_YES, RAW, UNKNOWN) \
    X(attclient, indicate_confirm,       UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(attclient, read_long,              UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(attclient, prepare_write,          F(U8, U16, U16, U8ARRAY), SECRET_YES, RAW, UNKNOWN) \
    X(attclient, execute_write,          F(U8, U8), SECRET_NO, RAW, UNKNOWN) \
    X(attclient, read_multiple,          UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(sm, encrypt_start,                 UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(sm, set_bondable_mode,             F(U8), SECRET_NO, RAW, UNKNOWN) \
    X(sm, delete_bonding,                F(U8), SECRET_NO, RAW, UNKNOWN) \
    X(sm, set_parameters,                F(U8, U8, U8), SECRET_NO, RAW, UNKNOWN) \
    X(sm, passkey_entry,                 F(U8, U32), SECRET_YES, RAW, UNKNOWN) \
    X(sm, get_bonds,                     UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(sm, set_oob_data,                  UNKNOWN, SECRET_YES, RAW, UNKNOWN) \
    X(gap, set_privacy_flags,            UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(gap, set_mode,                     UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(gap, discover,                     F(U8), SECRET_NO, RAW, UNKNOWN) \
    X(gap, connect_direct,               F(ADDRESS, U8, U16, U16, U16, U16), SECRET_NO, KNOWN, F(U16, U8)) \
    X(gap, end_procedure,                F(), SECRET_NO, RAW, UNKNOWN) \
    X(gap, connect_selective,            UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(gap, set_filtering,                UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(gap, set_scan_parameters,          F(U16, U16, U8), SECRET_NO, RAW, UNKNOWN) \
    X(gap, set_adv_parameters,           UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(gap, set_adv_data,                 UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(gap, set_directed_connectable_mode, UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, io_port_config_irq,      UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, set_soft_timer,          UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, adc_read,                UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, io_port_config_direction, UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, io_port_config_function, UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, io_port_config_pull,     UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, io_port_write,           UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, io_port_read,            UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, spi_config,              UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, spi_transfer,            UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, i2c_read,                UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, i2c_write,               UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, set_txpower,             UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, timer_comparator,        UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, io_port_irq_enable,      UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, io_port_irq_direction,   UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, analog_comparator_enable, UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, analog_comparator_read,  UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(hardware, analog_comparator_config_irq, UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(test, phy_tx,                      UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(test, phy_rx,                      UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(test, phy_end,                     UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(test, phy_reset,                   UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(test, get_channel_map,             UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(test, debug,                       UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(test, channel_mode,                UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(dfu, reset,                        UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(dfu, flash_set_address,            UNKNOWN, SECRET_NO, RAW, UNKNOWN) \
    X(dfu, flash_upload,                 UNKNOWN, SECRET_YES, RAW, UNKNOWN) \
    X(dfu, flash_upload_finish,          UNKNOWN, SECRET_NO, RAW, UNKNOWN)

#define BGAPI_EVENTS(X) \
    X(system, boot,                      RAW, UNKNOWN, SECRET_NO) \
    X(system, debug,                     RAW, UNKNOWN, SECRET_NO) \
    X(system, endpoint_watermark_rx,     RAW, UNKNOWN, SECRET_NO) \
    X(system, endpoint_watermark_tx,     RAW, UNKNOWN, SECRET_NO) \
    X(system, script_failure,            RAW, UNKNOWN, SECRET_NO) \
    X(system, event_5,                   RAW, UNKNOWN, SECRET_NO) \
    X(system, protocol_error,            RAW, UNKNOWN, SECRET_NO) \
    X(flash, ps_key,                     RAW, UNKNOWN, SECRET_YES) \
    X(attributes, value,                 RAW, UNKNOWN, SECRET_YES) \
    X(attributes, user_read_request,     RAW, UNKNOWN, SECRET_NO) \
    X(attributes, status,                RAW, UNKNOWN, SECRET_NO) \
    X(connection, status,                KNOWN, F(U8, U8, ADDRESS, U8, U16, U16, U16, U8), SECRET_NO) \
    X(connection, version_ind,           RAW, UNKNOWN, SECRET_NO) \
    X(connection, feature_ind,           RAW, UNKNOWN, SECRET_NO) \
    X(connection, raw_rx,                RAW, UNKNOWN, SECRET_YES) \
    X(connection, disconnected,          KNOWN, F(U8, U16), SECRET_NO) \
    X(attclient, indicated,              RAW, UNKNOWN, SECRET_NO) \
    X(attclient, procedure_completed,    KNOWN, F(U8, U16, U16), SECRET_NO) \
    X(attclient, group_found,            KNOWN, F(U8, U16, U16, U8ARRAY), SECRET_NO) \
    X(attclient, attribute_found,        RAW, UNKNOWN, SECRET_NO) \
    X(attclient, find_information_found, KNOWN, F(U8, U16, U8ARRAY), SECRET_NO) \
    X(attclient, attribute_value,        KNOWN, F(U8, U16, U8, U8ARRAY), SECRET_YES) \
    X(attclient, read_multiple_response, RAW, UNKNOWN, SECRET_YES) \
    X(sm, smp_data,                      RAW, UNKNOWN, SECRET_YES) \
    X(sm, bonding_fail,                  RAW, UNKNOWN, SECRET_NO) \
    X(sm, passkey_display,               RAW, UNKNOWN, SECRET_YES) \
    X(sm, passkey_request,               KNOWN, F(U8), SECRET_NO) \
    X(sm, bond_status,                   RAW, UNKNOWN, SECRET_NO) \
    X(gap, scan_response,                KNOWN, F(I8, U8, ADDRESS, U8, U8, U8ARRAY), SECRET_NO) \
    X(gap, mode_changed,                 RAW, UNKNOWN, SECRET_NO) \
    X(hardware, io_port_status,          RAW, UNKNOWN, SECRET_NO) \
    X(hardware, soft_timer,              RAW, UNKNOWN, SECRET_NO) \
    X(hardware, adc_result,              RAW, UNKNOWN, SECRET_NO) \
    X(hardware, analog_comparator_status, RAW, UNKNOWN, SECRET_NO) \
    X(dfu, boot,                         RAW, UNKNOWN, SECRET_NO)
// clang-format on
