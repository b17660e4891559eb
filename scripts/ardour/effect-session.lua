-- Run by effect-trial.sh under ardour7-lua (headless, dummy audio backend).
-- A new session as a user would make it: a stereo audio track whose audio
-- is a 220 Hz sine at -6 dBFS (Ardour's SinGen) with "Sorvelin Mk7 Efx" in
-- its effect slot, the effect's two audio inputs patched into the filter
-- from the generic parameter list; a reference track with a 1 kHz sine at
-- -6 dBFS and no effect; and "Sorvelin Mk7" on a MIDI track, so both builds
-- run in Ardour's one process. The session's 3 s are exported to WAV.
-- Arguments: session folder, "patched" or "as-loaded".
AudioEngine:set_backend("None (Dummy)", "", "")
local dir = assert(arg[1], "session folder")
local patched = arg[2] == "patched"
assert(create_session(dir, "trial", 44100), "cannot create the session")

local function stereoTrack(name)
  return Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true):front()
end
local function sine(track, hz)
  local generator = ARDOUR.LuaAPI.new_luaproc(Session, "SinGen")
  assert(not generator:isnil(), "no SinGen")
  track:add_processor_by_index(generator, 0, nil, true)
  ARDOUR.LuaAPI.set_processor_param(generator, 0, hz)
  ARDOUR.LuaAPI.set_processor_param(generator, 1, -6)  -- dBFS
end

local track = stereoTrack("Track")
sine(track, 220)
local fx = ARDOUR.LuaAPI.new_plugin(Session, "Sorvelin Mk7 Efx", ARDOUR.PluginType.LXVST, "")
assert(not fx:isnil(), "Ardour does not offer Sorvelin Mk7 Efx")
track:add_processor_by_index(fx, 1, nil, true)
local insert = fx:to_insert()
print(string.format("effect: %s, %d audio in, %d audio out", insert:name(),
                    insert:input_streams():n_audio(), insert:output_streams():n_audio()))
if patched then
  -- Parameters are 0..1; a cord carries its source jack's number / 1000.
  local settings = {
    [107] = 0.054, [106] = 0.053,  -- filter inputs <- audio inputs 1 and 2
    [23] = 0.6,                    -- filter frequency
    [26] = 0.5, [27] = 0.5, [28] = 0.0, [29] = 0.0, [30] = 0.0,  -- filter input levels
    [46] = 0.8, [47] = 0.0,        -- mixer: the filter in, the amplifier out
    [48] = 0.2, [49] = 0.2,        -- reverb
  }
  for index, value in pairs(settings) do
    ARDOUR.LuaAPI.set_processor_param(fx, index, value)
  end
end

sine(stereoTrack("Reference"), 1000)

local info = ARDOUR.LuaAPI.new_plugin_info("Sorvelin Mk7", ARDOUR.PluginType.LXVST)
assert(not info:isnil(), "Ardour does not offer Sorvelin Mk7")
local midi = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1,
                                    "Synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
print("instrument: " .. midi:front():the_instrument():to_insert():name())

Session:save_state("", false, false, false, false, false)
local export = Session:simple_export()
export:set_name("trial")
export:set_folder(dir .. "/out")
export:set_range(0, 3 * 44100)
assert(export:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
assert(export:check_outputs() and export:run_export(), "the export failed")
print("exported " .. dir .. "/out/trial.wav")
io.stdout:flush()
-- Let go of every track, plug-in and export handle before the session goes:
-- a track list collected after close_session() runs its destructors on freed
-- memory (valgrind shows it), which aborts the process now and then.
track, fx, insert, info, midi, export = nil, nil, nil, nil, nil, nil
collectgarbage()
close_session()
