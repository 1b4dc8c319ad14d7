/*
 * Encodes interleaved 16-bit samples into an in-memory Ogg Vorbis stream. Samples become floats in
 * the analysis buffer, blocks of them become packets, packets become pages, and each finished page
 * is appended to the returned vector. The library objects are set up from info to stream and
 * cleared in the reverse order, because the later ones refer to the earlier.
 */
#include "vorbis_encode.h"

#include <vorbis/vorbisenc.h>

#include <cstring>

namespace kt {

std::vector<uint8_t> vorbis_encode(const std::vector<int16_t>& samples, int channels, int rate) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) return out;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x1234);
  auto put = [&](const ogg_page& pg) {
    out.insert(out.end(), pg.header, pg.header + pg.header_len);
    out.insert(out.end(), pg.body, pg.body + pg.body_len);
  };
  ogg_packet h0, h1, h2;
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  // Flushing closes the page after the three headers, so that audio data starts on a page of its
  // own, as Ogg Vorbis requires.
  ogg_page pg;
  while (ogg_stream_flush(&os, &pg)) put(pg);
  // The division drops a trailing incomplete frame; channels must not be 0.
  size_t frames = samples.size() / size_t(channels), done = 0;
  bool eos = false, ended = false;
  while (!eos && !ended) {
    size_t n = frames - done < 1024 ? frames - done : 1024;
    if (n == 0) {
      // Writing 0 samples marks the end of the stream, which lets the last packet carry the end
      // flag.
      vorbis_analysis_wrote(&vd, 0);
      ended = true;
    } else {
      float** buf = vorbis_analysis_buffer(&vd, int(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
          buf[c][i] = samples[(done + i) * size_t(channels) + size_t(c)] / 32768.0f;
      vorbis_analysis_wrote(&vd, int(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &pg)) {
          put(pg);
          if (ogg_page_eos(&pg)) eos = true;
        }
      }
    }
  }
  while (!eos && ogg_stream_flush(&os, &pg)) put(pg);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace kt
