/*
 * Builds the value classes that make up an upload and its reply by expanding each field table
 * through AT_DECLARE_STRUCT. The engine then walks the same rows to read, write, validate and
 * archive, so a row's id and kind fix the wire format: change either and a reader with the old
 * table skips the field. Nested structures are held by value, so inner classes come first: AtPage,
 * then AtSession, then AtUALogEntry. Set-flag bits and initWith parameters follow row position,
 * not id: AtDeviceInfo has no id 11, so device_board, id 12, uses bit 10. Reordering rows
 * therefore changes the argument order for callers.
 */
#pragma once

#include "analytics/wire/AtMemoryBuffer.h"
#include "analytics/wire/AtStruct.h"

// The analytics log schema: one field table per structure (columns explained in AtStruct.h).
// The root of every upload is AtUALogEntry; the root of every upload reply is AtResponse.
// Times are milliseconds since 1970 and durations milliseconds, as the recording fills them.

// ---- Events ----

#define AT_FIELDS_PropertyValue(F)                                                                                     \
    F(1, string_value, String_value, String, void, Optional, Plain)                                                    \
    F(2, long_value, Long_value, I64, void, Optional, Plain)
// Both fields are optional, so validate accepts a value with one, both or neither set, and the
// smallest value on the wire is the single STOP byte. Setting a field does not clear the other;
// code that switches a value from text to number has to call unsetString_value as well, or both
// are written. Example: setLong_value(5) on a fresh object leaves flags 2, and write sends field
// 2, then STOP. initWithString_value with an absent string and 5 gives flags 3 but sends the same
// bytes, so a fresh object read from them has flags 2 and does not compare equal to the source.
AT_DECLARE_STRUCT(AtPropertyValue, "PropertyValue", String_value, AT_FIELDS_PropertyValue)

#define AT_FIELDS_Event(F)                                                                                             \
    F(1, name, Name, String, void, Required, Plain)                                                                    \
    F(2, properties, Properties, Map, AtPropertyValue, Required, Plain)                                                \
    F(3, duration, Duration, I64, void, Optional, Plain)                                                               \
    F(4, acc, Acc, I32, void, Optional, Plain)                                                                         \
    F(5, ts, Ts, I64, void, Required, Plain)
AT_DECLARE_STRUCT(AtEvent, "Event", Name, AT_FIELDS_Event)

// ---- Identity tracking, imprint and response ----

#define AT_FIELDS_IdSnapshot(F)                                                                                        \
    F(1, identity, Identity, String, void, Required, Plain)                                                            \
    F(2, ts, Ts, I64, void, Required, Plain)                                                                           \
    F(3, version, Version, I32, void, Required, Plain)
AT_DECLARE_STRUCT(AtIdSnapshot, "IdSnapshot", Identity, AT_FIELDS_IdSnapshot)

#define AT_FIELDS_IdJournal(F)                                                                                         \
    F(1, domain, Domain, String, void, Required, Plain)                                                                \
    F(2, old_id, Old_id, String, void, Optional, Plain)                                                                \
    F(3, new_id, New_id, String, void, Required, Plain)                                                                \
    F(4, ts, Ts, I64, void, Required, Plain)
AT_DECLARE_STRUCT(AtIdJournal, "IdJournal", Domain, AT_FIELDS_IdJournal)

#define AT_FIELDS_IdTracking(F)                                                                                        \
    F(1, snapshots, Snapshots, Map, AtIdSnapshot, Required, Plain)                                                     \
    F(2, journals, Journals, List, AtIdJournal, Optional, Plain)                                                       \
    F(3, checksum, Checksum, String, void, Optional, Plain)
AT_DECLARE_STRUCT(AtIdTracking, "IdTracking", Snapshots, AT_FIELDS_IdTracking)

#define AT_FIELDS_ImprintValue(F)                                                                                      \
    F(1, value, Value, String, void, Optional, Plain)                                                                  \
    F(2, ts, Ts, I64, void, Required, Plain)                                                                           \
    F(3, guid, Guid, String, void, Required, Plain)
AT_DECLARE_STRUCT(AtImprintValue, "ImprintValue", Value, AT_FIELDS_ImprintValue)

#define AT_FIELDS_Imprint(F)                                                                                           \
    F(1, property, Property, Map, AtImprintValue, Required, Plain)                                                     \
    F(2, version, Version, I32, void, Required, Plain)                                                                 \
    F(3, checksum, Checksum, String, void, Required, Plain)
AT_DECLARE_STRUCT(AtImprint, "Imprint", Property, AT_FIELDS_Imprint)

#define AT_FIELDS_Response(F)                                                                                          \
    F(1, resp_code, Resp_code, I32, void, Required, Plain)                                                             \
    F(2, msg, Msg, String, void, Optional, Plain)                                                                      \
    F(3, imprint, Imprint, Struct, AtImprint, Optional, Plain)
AT_DECLARE_STRUCT(AtResponse, "Response", Resp_code, AT_FIELDS_Response)

// ---- Application, device, client and environment ----

#define AT_FIELDS_AppInfo(F)                                                                                           \
    F(1, key, Key, String, void, Required, Plain)                                                                      \
    F(2, version, Version, String, void, Optional, Plain)                                                              \
    F(3, version_index, Version_index, I32, void, Optional, Plain)                                                     \
    F(4, package_name, Package_name, String, void, Optional, Plain)                                                    \
    F(5, sdk_type, Sdk_type, Enum, void, Required, Plain)                                                              \
    F(6, sdk_version, Sdk_version, String, void, Required, Plain)                                                      \
    F(7, channel, Channel, String, void, Required, Plain)                                                              \
    F(8, wrapper_type, Wrapper_type, String, void, Optional, Plain)                                                    \
    F(9, wrapper_version, Wrapper_version, String, void, Optional, Plain)                                              \
    F(10, vertical_type, Vertical_type, I32, void, Optional, Plain)
AT_DECLARE_STRUCT(AtAppInfo, "AppInfo", Key, AT_FIELDS_AppInfo)

#define AT_FIELDS_Resolution(F)                                                                                        \
    F(1, height, Height, I32, void, Required, Plain)                                                                   \
    F(2, width, Width, I32, void, Required, Plain)
AT_DECLARE_STRUCT(AtResolution, "Resolution", Height, AT_FIELDS_Resolution)

#define AT_FIELDS_DeviceInfo(F)                                                                                        \
    F(1, device_id, Device_id, String, void, Optional, Plain)                                                          \
    F(2, idmd5, Idmd5, String, void, Optional, Plain)                                                                  \
    F(3, mac_address, Mac_address, String, void, Optional, Plain)                                                      \
    F(4, open_udid, Open_udid, String, void, Optional, Plain)                                                          \
    F(5, model, Model, String, void, Optional, Plain)                                                                  \
    F(6, cpu, Cpu, String, void, Optional, Plain)                                                                      \
    F(7, os, Os, String, void, Optional, Plain)                                                                        \
    F(8, os_version, Os_version, String, void, Optional, Plain)                                                        \
    F(9, resolution, Resolution, Struct, AtResolution, Optional, Plain)                                                \
    F(10, is_jailbroken, Is_jailbroken, Bool, void, Optional, Plain)                                                   \
    F(12, device_board, Device_board, String, void, Optional, Plain)                                                   \
    F(13, device_brand, Device_brand, String, void, Optional, Plain)                                                   \
    F(14, device_manutime, Device_manutime, I64, void, Optional, Plain)                                                \
    F(15, device_manufacturer, Device_manufacturer, String, void, Optional, Plain)                                     \
    F(16, device_manuid, Device_manuid, String, void, Optional, Plain)                                                 \
    F(17, device_name, Device_name, String, void, Optional, Plain)
AT_DECLARE_STRUCT(AtDeviceInfo, "DeviceInfo", Device_id, AT_FIELDS_DeviceInfo)

// A fresh AtClientStats has both counters set to 0 and marked set.
#define AT_FIELDS_ClientStats(F)                                                                                       \
    F(1, successful_requests, Successful_requests, I32, void, Required, Preset)                                        \
    F(2, failed_requests, Failed_requests, I32, void, Required, Preset)                                                \
    F(3, last_request_spent_ms, Last_request_spent_ms, I32, void, Optional, Plain)
AT_DECLARE_STRUCT(AtClientStats, "ClientStats", Successful_requests, AT_FIELDS_ClientStats)

#define AT_FIELDS_MiscInfo(F)                                                                                          \
    F(1, time_zone, Time_zone, I32, void, Optional, Plain)                                                             \
    F(2, language, Language, String, void, Optional, Plain)                                                            \
    F(3, country, Country, String, void, Optional, Plain)                                                              \
    F(4, latitude, Latitude, Double, void, Optional, Plain)                                                            \
    F(5, longitude, Longitude, Double, void, Optional, Plain)                                                          \
    F(6, carrier, Carrier, String, void, Optional, Plain)                                                              \
    F(7, latency, Latency, I32, void, Optional, Plain)                                                                 \
    F(8, display_name, Display_name, String, void, Optional, Plain)                                                    \
    F(9, access_type, Access_type, Enum, void, Optional, Plain)                                                        \
    F(10, access_subtype, Access_subtype, String, void, Optional, Plain)
AT_DECLARE_STRUCT(AtMiscInfo, "MiscInfo", Time_zone, AT_FIELDS_MiscInfo)

// ---- Sessions ----

#define AT_FIELDS_Page(F)                                                                                              \
    F(1, page_name, Page_name, String, void, Required, Plain)                                                          \
    F(2, duration, Duration, I64, void, Required, Plain)
AT_DECLARE_STRUCT(AtPage, "Page", Page_name, AT_FIELDS_Page)

#define AT_FIELDS_Location(F)                                                                                          \
    F(1, lat, Lat, Double, void, Required, Plain)                                                                      \
    F(2, lng, Lng, Double, void, Required, Plain)                                                                      \
    F(3, ts, Ts, I64, void, Required, Plain)
AT_DECLARE_STRUCT(AtLocation, "Location", Lat, AT_FIELDS_Location)

#define AT_FIELDS_Traffic(F)                                                                                           \
    F(1, upload_traffic, Upload_traffic, I32, void, Required, Plain)                                                   \
    F(2, download_traffic, Download_traffic, I32, void, Required, Plain)
AT_DECLARE_STRUCT(AtTraffic, "Traffic", Upload_traffic, AT_FIELDS_Traffic)

#define AT_FIELDS_Session(F)                                                                                           \
    F(1, id, Id, String, void, Required, Plain)                                                                        \
    F(2, start_time, Start_time, I64, void, Required, Plain)                                                           \
    F(3, end_time, End_time, I64, void, Required, Plain)                                                               \
    F(4, duration, Duration, I64, void, Required, Plain)                                                               \
    F(5, pages, Pages, List, AtPage, Optional, Plain)                                                                  \
    F(6, locations, Locations, List, AtLocation, Optional, Plain)                                                      \
    F(7, traffic, Traffic, Struct, AtTraffic, Optional, Plain)
AT_DECLARE_STRUCT(AtSession, "Session", Id, AT_FIELDS_Session)

// ---- Instant messages ----

#define AT_FIELDS_Error(F)                                                                                             \
    F(1, ts, Ts, I64, void, Required, Plain)                                                                           \
    F(2, context, Context, String, void, Required, Plain)                                                              \
    F(3, source, Source, Enum, void, Optional, Plain)
AT_DECLARE_STRUCT(AtError, "Error", Ts, AT_FIELDS_Error)

#define AT_FIELDS_InstantMsg(F)                                                                                        \
    F(1, id, Id, String, void, Required, Plain)                                                                        \
    F(2, errors, Errors, List, AtError, Optional, Plain)                                                               \
    F(3, events, Events, List, AtEvent, Optional, Plain)                                                               \
    F(4, game_events, Game_events, List, AtEvent, Optional, Plain)
AT_DECLARE_STRUCT(AtInstantMsg, "InstantMsg", Id, AT_FIELDS_InstantMsg)

// ---- Activation, account and send control ----

#define AT_FIELDS_ActivateMsg(F) F(1, ts, Ts, I64, void, Required, Plain)
AT_DECLARE_STRUCT(AtActivateMsg, "ActivateMsg", Ts, AT_FIELDS_ActivateMsg)

#define AT_FIELDS_ActiveUser(F)                                                                                        \
    F(1, provider, Provider, String, void, Required, Plain)                                                            \
    F(2, puid, Puid, String, void, Required, Plain)
AT_DECLARE_STRUCT(AtActiveUser, "ActiveUser", Provider, AT_FIELDS_ActiveUser)

#define AT_FIELDS_Latent(F)                                                                                            \
    F(1, latency, Latency, I32, void, Required, Plain)                                                                 \
    F(2, interval, Interval, I64, void, Required, Plain)
AT_DECLARE_STRUCT(AtLatent, "Latent", Latency, AT_FIELDS_Latent)

#define AT_FIELDS_ControlPolicy(F) F(1, latent, Latent, Struct, AtLatent, Optional, Plain)
AT_DECLARE_STRUCT(AtControlPolicy, "ControlPolicy", Latent, AT_FIELDS_ControlPolicy)

// ---- The log entry ----

// group_info values must fit 32 bits: write refuses a wider one instead of cutting it.
#define AT_FIELDS_UALogEntry(F)                                                                                        \
    F(1, client_stats, Client_stats, Struct, AtClientStats, Required, Plain)                                           \
    F(2, app_info, App_info, Struct, AtAppInfo, Required, Plain)                                                       \
    F(3, device_info, Device_info, Struct, AtDeviceInfo, Required, Plain)                                              \
    F(4, misc_info, Misc_info, Struct, AtMiscInfo, Required, Plain)                                                    \
    F(5, activate_msg, Activate_msg, Struct, AtActivateMsg, Optional, Plain)                                           \
    F(6, instant_msgs, Instant_msgs, List, AtInstantMsg, Optional, Plain)                                              \
    F(7, sessions, Sessions, List, AtSession, Optional, Plain)                                                         \
    F(8, imprint, Imprint, Struct, AtImprint, Optional, Plain)                                                         \
    F(9, id_tracking, Id_tracking, Struct, AtIdTracking, Optional, Plain)                                              \
    F(10, active_user, Active_user, Struct, AtActiveUser, Optional, Plain)                                             \
    F(11, control_policy, Control_policy, Struct, AtControlPolicy, Optional, Plain)                                    \
    F(12, group_info, Group_info, NumberMap, void, Optional, Plain)
AT_DECLARE_STRUCT(AtUALogEntry, "UALogEntry", Client_stats, AT_FIELDS_UALogEntry)

// The log schema's constants holder; the schema defines none, and its class set-up does
// nothing.
class AtLogConstants {
public:
    // Keeps no state, so it may be called at any time, repeatedly or not at all. The structures do
    // not depend on it: their field tables come from the constexpr atFields of each class and need
    // no set-up at run time.
    static void initialize() {}
};
