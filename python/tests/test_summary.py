"""summarize: the figures kivpkg info shows, of a package that validates or not."""

import kiv_package


def test_summarize_sums_the_records_and_caps_a_binding_that_cannot_be_sized():
    segments = [kiv_package.Segment(address=0x4C000, memory_size=0x100, data=b"\x01\x02\x03"),
                kiv_package.Segment(address=0x4C080, memory_size=0x40, data=b"\x04")]  # overlapping
    far = 2**64 - 8
    app = kiv_package.Application(
        compiler_version="kivc test",
        tiles=[kiv_package.TileImage(physical_tile=0, segments=segments)],
        inputs=[kiv_package.Binding(name="x", dtype="u8", shape=[16], slices=[
            kiv_package.RegionSlice(tile=0, tile_address=0x60000, file_offset=far, size=16)])],
        outputs=[kiv_package.Binding(name="y", dtype="u8", shape=[16], slices=[
            kiv_package.RegionSlice(tile=0, tile_address=0x60010, file_offset=4, size=12)])])
    summary = kiv_package.summarize(app)
    assert (summary.tiles, summary.segments) == (1, 2)
    assert summary.initialised_bytes == sum(len(s.data) for s in segments)
    assert summary.reserved_bytes == sum(s.memory_size for s in segments)
    assert (summary.input_bytes.bytes, summary.input_bytes.capped) == (2**64 - 1, True)
    assert (summary.output_bytes.bytes, summary.output_bytes.capped) == (4 + 12, False)

