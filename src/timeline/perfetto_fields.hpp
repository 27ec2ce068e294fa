#pragma once

// The field numbers and values of Perfetto's public trace format that a trace here uses, named
// after the message and field they are in Perfetto's .proto files.

#include <cstdint>

namespace kiv_package::detail::perfetto {

// trace.proto: Trace
inline constexpr std::uint32_t kTracePacket = 1;  // repeated TracePacket packet = 1

// trace_packet.proto: TracePacket
inline constexpr std::uint32_t kPacketTimestamp = 8;                 // uint64 timestamp
inline constexpr std::uint32_t kPacketTrustedSequenceId = 10;        // uint32 trusted_packet_sequence_id
inline constexpr std::uint32_t kPacketTrackEvent = 11;               // TrackEvent track_event
inline constexpr std::uint32_t kPacketInternedData = 12;             // InternedData interned_data
inline constexpr std::uint32_t kPacketSequenceFlags = 13;            // uint32 sequence_flags
inline constexpr std::uint32_t kPacketTraceDefaults = 59;            // TracePacketDefaults trace_packet_defaults
inline constexpr std::uint32_t kPacketTrackDescriptor = 60;          // TrackDescriptor track_descriptor
// TracePacket.SequenceFlags
inline constexpr std::uint64_t kSeqIncrementalStateCleared = 1;      // SEQ_INCREMENTAL_STATE_CLEARED
inline constexpr std::uint64_t kSeqNeedsIncrementalState = 2;        // SEQ_NEEDS_INCREMENTAL_STATE

// trace_packet_defaults.proto: TracePacketDefaults
inline constexpr std::uint32_t kDefaultsTrackEvent = 11;             // TrackEventDefaults track_event_defaults
// track_event.proto: TrackEventDefaults
inline constexpr std::uint32_t kEventDefaultsTrackUuid = 11;         // uint64 track_uuid

// track_descriptor.proto: TrackDescriptor
inline constexpr std::uint32_t kTrackUuid = 1;                       // uint64 uuid
inline constexpr std::uint32_t kTrackName = 2;                       // string name
inline constexpr std::uint32_t kTrackParentUuid = 5;                 // uint64 parent_uuid
inline constexpr std::uint32_t kTrackChildOrdering = 11;             // ChildTracksOrdering child_ordering
inline constexpr std::uint32_t kTrackSiblingOrderRank = 12;          // int32 sibling_order_rank
// TrackDescriptor.ChildTracksOrdering
inline constexpr std::uint64_t kChildOrderingExplicit = 3;           // EXPLICIT

// track_event.proto: TrackEvent
inline constexpr std::uint32_t kEventCategoryIids = 3;               // repeated uint64 category_iids
inline constexpr std::uint32_t kEventDebugAnnotations = 4;           // repeated DebugAnnotation debug_annotations
inline constexpr std::uint32_t kEventType = 9;                       // Type type
inline constexpr std::uint32_t kEventNameIid = 10;                   // uint64 name_iid
inline constexpr std::uint32_t kEventTrackUuid = 11;                 // uint64 track_uuid
// TrackEvent.Type
inline constexpr std::uint64_t kTypeSliceBegin = 1;                  // TYPE_SLICE_BEGIN
inline constexpr std::uint64_t kTypeSliceEnd = 2;                    // TYPE_SLICE_END
inline constexpr std::uint64_t kTypeInstant = 3;                     // TYPE_INSTANT

// debug_annotation.proto: DebugAnnotation
inline constexpr std::uint32_t kAnnotationNameIid = 1;               // uint64 name_iid
inline constexpr std::uint32_t kAnnotationBool = 2;                  // bool bool_value
inline constexpr std::uint32_t kAnnotationUint = 3;                  // uint64 uint_value
inline constexpr std::uint32_t kAnnotationDictionaryEntries = 11;    // repeated DebugAnnotation dictionary_entries
inline constexpr std::uint32_t kAnnotationArrayValues = 12;          // repeated DebugAnnotation array_values
inline constexpr std::uint32_t kAnnotationStringIid = 17;            // uint64 string_value_iid

// interned_data.proto: InternedData
inline constexpr std::uint32_t kInternedEventCategories = 1;         // repeated EventCategory event_categories
inline constexpr std::uint32_t kInternedEventNames = 2;              // repeated EventName event_names
inline constexpr std::uint32_t kInternedAnnotationNames = 3;         // repeated DebugAnnotationName debug_annotation_names
inline constexpr std::uint32_t kInternedAnnotationStrings = 29;      // repeated InternedString debug_annotation_string_values
// EventCategory, EventName, DebugAnnotationName (track_event.proto, debug_annotation.proto):
// uint64 iid = 1, string name = 2; InternedString (interned_data.proto): uint64 iid = 1, bytes str = 2
inline constexpr std::uint32_t kInternedIid = 1;
inline constexpr std::uint32_t kInternedName = 2;

}  // namespace kiv_package::detail::perfetto
