#pragma once

#include "analytics/wire/AtStruct.h"

// The envelope around one upload: who sends it, its number and time, the compressed (and
// perhaps encrypted) log entry, and the GUID and checksum that protect it.
#define AT_FIELDS_AnEnvelope(F)                                                                                        \
    F(1, version, Version, String, void, Required, Plain)                                                              \
    F(2, address, Address, String, void, Required, Plain)                                                              \
    F(3, signature, Signature, String, void, Required, Plain)                                                          \
    F(4, serial_num, Serial_num, I32, void, Required, Plain)                                                           \
    F(5, ts_secs, Ts_secs, I32, void, Required, Plain)                                                                 \
    F(6, length, Length, I32, void, Required, Plain)                                                                   \
    F(7, entity, Entity, Binary, void, Required, Plain)                                                                \
    F(8, guid, Guid, String, void, Required, Plain)                                                                    \
    F(9, checksum, Checksum, String, void, Required, Plain)                                                            \
    F(10, codex, Codex, I32, void, Optional, Plain)
AT_DECLARE_STRUCT(AnEnvelope, "AnEnvelope", Version, AT_FIELDS_AnEnvelope)

// The envelope's constants holder; the envelope defines none.
class tally_envelopeConstants {};
