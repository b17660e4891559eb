-- Run by editor-trial.sh under ardour7-lua (headless, dummy audio backend):
-- a new session with "Sorvelin Mk7" on a MIDI track, as a user would add it,
-- saved for Ardour's own window to open. Prints the ids that name the
-- plug-in's window in Ardour's settings.
-- Argument: session folder.
AudioEngine:set_backend("None (Dummy)", "", "")
local dir = assert(arg[1], "session folder")
assert(create_session(dir, "editor", 44100), "cannot create the session")

local info = ARDOUR.LuaAPI.new_plugin_info("Sorvelin Mk7", ARDOUR.PluginType.LXVST)
assert(not info:isnil(), "Ardour does not offer Sorvelin Mk7")
local track = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                     ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1,
                                     "Synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true,
                                     false):front()
local instrument = track:the_instrument()
print(string.format("instrument: %s route %s processor %s", instrument:to_insert():name(),
                    track:to_stateful():id():to_s(), instrument:to_stateful():id():to_s()))
Session:save_state("", false, false, false, false, false)
io.stdout:flush()
-- Let go of the track and plug-in handles before the session goes (collected
-- after close_session(), a track's destructors run on freed memory).
info, track, instrument = nil, nil, nil
collectgarbage()
close_session()
