// Media for the player suites, made by ffmpeg at test time: a muxed H.264/AAC mp4, an on-demand DASH pair (ftyp,
// moov, one global sidx, moofs) with its manifest, and an HLS master.

import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { ffmpeg, makeHls } from './tools';

const video = (seconds: number, size: string) => [
  '-f',
  'lavfi',
  '-i',
  `testsrc2=size=${size}:rate=30:duration=${seconds}`,
];
const audio = (seconds: number) => ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`];
const H264 = ['-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-g', '30'];

/** Byte ranges of an on-demand rendition: the initialisation (ftyp + moov) and the global sidx. */
export function renditionLayout(file: string): { initEnd: number; indexStart: number; indexEnd: number } {
  const data = readFileSync(file);
  let offset = 0;
  let initEnd = -1;
  let index: [number, number] | null = null;
  while (offset + 8 <= data.length) {
    let size = data.readUInt32BE(offset);
    const type = data.toString('latin1', offset + 4, offset + 8);
    if (size === 1) size = Number(data.readBigUInt64BE(offset + 8));
    if (size < 8) break;
    if (type === 'moov') initEnd = offset + size - 1;
    if (type === 'sidx' && !index) index = [offset, offset + size - 1];
    offset += size;
  }
  if (initEnd < 0 || !index) throw new Error(`no moov or sidx in ${file}`);
  return { initEnd, indexStart: index[0], indexEnd: index[1] };
}

function representation(file: string, id: string, attributes: string) {
  const l = renditionLayout(file);
  return (
    `<Representation id="${id}" ${attributes}><BaseURL>${path.basename(file)}</BaseURL>` +
    `<SegmentBase indexRange="${l.indexStart}-${l.indexEnd}"><Initialization range="0-${l.initEnd}"/></SegmentBase>` +
    `</Representation>`
  );
}

/** An on-demand manifest of `seconds` naming a video and an audio rendition, each with its attributes. */
export function writeDashManifest(
  mpd: string,
  seconds: number,
  video: { file: string; attributes: string },
  audio: { file: string; attributes: string },
) {
  writeFileSync(
    mpd,
    '<?xml version="1.0"?><MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" ' +
      `mediaPresentationDuration="PT${seconds}S" minBufferTime="PT2S" ` +
      'profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"><Period>' +
      '<AdaptationSet mimeType="video/mp4">' +
      representation(video.file, 'v', video.attributes) +
      '</AdaptationSet><AdaptationSet mimeType="audio/mp4">' +
      representation(audio.file, 'a', audio.attributes) +
      '</AdaptationSet></Period></MPD>',
  );
}

/** The ffmpeg options of an on-demand DASH rendition: fragments of about 2 s and one global index. */
export const DASH_RENDITION = ['-movflags', '+dash+global_sidx', '-frag_duration', '2000000', '-f', 'mp4'];

export interface PlayerMedia {
  /** 30 s, 320x180, H.264 + AAC, fast start. */
  mp4: string;
  /** The manifest of a 12 s DASH pair (640x360 video, AAC audio). */
  mpd: string;
  /** The audio rendition of the pair. */
  dashAudio: string;
  hlsMaster: string;
}

export function makePlayerMedia(dir: string): PlayerMedia {
  const mp4 = path.join(dir, 'muxed.mp4');
  ffmpeg([...video(30, '320x180'), ...audio(30), ...H264, '-c:a', 'aac', '-shortest', '-movflags', '+faststart', mp4]);

  const dashVideo = path.join(dir, 'v360.mp4');
  const dashAudio = path.join(dir, 'a.m4a');
  ffmpeg([...video(12, '640x360'), ...H264, ...DASH_RENDITION, dashVideo]);
  ffmpeg([...audio(12), '-ac', '2', '-c:a', 'aac', '-b:a', '64k', ...DASH_RENDITION, dashAudio]);
  const mpd = path.join(dir, 'show.mpd');
  writeDashManifest(
    mpd,
    12,
    { file: dashVideo, attributes: 'codecs="avc1.64001e" width="640" height="360" bandwidth="600000"' },
    { file: dashAudio, attributes: 'codecs="mp4a.40.2" audioSamplingRate="44100" bandwidth="64000"' },
  );

  const hlsMaster = makeHls(dir, [...video(6, '160x90'), ...audio(6), ...H264], 2, 'hls', 'hls');
  return { mp4, mpd, dashAudio, hlsMaster };
}
