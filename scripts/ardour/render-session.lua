-- Run by render-trial.sh under ardour7-lua (headless, dummy audio backend):
-- two "Sorvelin Mk7" instances on MIDI tracks, each played by "Trial Notes"
-- (trial-notes.lua): Synth1 note 57 from 0.25 to 1.25 s (no program change),
-- Synth2 note 69 from 1.5 to 2.5 s with program 7. Synth1's VCF frequency,
-- resonance and master volume are automated. Exports are 3 s to out/<name>.wav.
-- Arguments: session folder, step, buffer size, [more].
--   make      new session at the rate given as the 4th argument; the
--             automation written; export "made"; save
--   export    open; export "export-<buffer size>" (freewheel); save
--   realtime  open; a "Tape" track records the master for 3.2 s as it plays
--             in real time; save
--   toggle    open; Tape records while Synth1 is deactivated at 0.5 s and
--             activated again at 0.8 s (its note held 0.25..1.25 s)
--   undo      open; Synth2's state kept as the Ardour preset "Before", then
--             its VCF frequency, master volume and a cord changed; the preset
--             loaded back (as an undo restores the state); export "undone"
--   readd     open; Synth2's instrument removed and a new one put at its
--             place; export "readded"; save
--   editor    open; roll and stop (nothing more: the GUI step is the shell's)
-- Lines starting "values" give Ardour's recorded values of some parameters.
AudioEngine:set_backend("None (Dummy)", "", "")
local dir, mode = assert(arg[1], "session folder"), assert(arg[2], "step")
local blocksize = tonumber(arg[3] or "1024")
AudioEngine:set_buffer_size(blocksize)
if mode == "make" then
  assert(create_session(dir, "eve", tonumber(arg[4] or "48000")), "cannot create the session")
else
  assert(load_session(dir, "eve"), "cannot open the session")
end
local sr = Session:nominal_sample_rate()
local t = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "trial-session.lua")(dir, sr)
local say, synths, export, save, stop = t.say, t.synths, t.export, t.save, t.stop
local watched = {23, 25, 75, 97, 106}  -- VCF frequency, resonance, master volume, two cords
local function show(tag) t.show(tag, watched) end
say("rate %d block %d", sr, blocksize)

local function locate(at)
  Session:request_locate(at, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(300000)
end
-- Records the master into a new "Tape" track from 0 for `seconds`, calling
-- each action {time, function} once the transport has passed its time.
local function record(seconds, actions)
  local tape = t.tape()
  locate(0)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  local next = 1
  while Session:transport_sample() < seconds * sr do
    ARDOUR.LuaAPI.usleep(2000)
    local act = actions and actions[next]
    if act and Session:transport_sample() >= act[1] * sr then
      act[2]()
      say("at %.3f s: %s", Session:transport_sample() / sr, act[3])
      next = next + 1
    end
  end
  stop()
  Session:disable_record(false, false)
  tape = nil
  say("recorded")
end

if mode == "make" then
  t.add_synths({{57, 0.25, 1.25, 100, -1}, {69, 1.5, 2.5, 100, 7}})
  -- Synth1: the filter opens over the note, the resonance rises, the volume
  -- falls from 1 to 0.25 in its last half.
  local ins = synths()[1]:the_instrument()
  t.automate(ins, 23, {{0, 0.3}, {0.4, 0.3}, {1.0, 0.7}, {3, 0.7}})
  t.automate(ins, 25, {{0, 0.1}, {0.5, 0.1}, {1.0, 0.6}, {3, 0.6}})
  t.automate(ins, 75, {{0, 1}, {0.75, 1}, {1.15, 0.25}, {3, 0.25}})
  show("made")
  export("made")
  show("after export")
  save()
elseif mode == "export" then
  show("opened")
  export("export-" .. blocksize)
  save()
elseif mode == "realtime" then
  show("opened")
  record(3.2)
  save()
elseif mode == "toggle" then
  local s1 = synths()[1]
  record(3.2, {{0.5, function() s1:the_instrument():deactivate() end, "Synth1 deactivated"},
               {0.8, function() s1:the_instrument():activate() end, "Synth1 activated"}})
  save()
elseif mode == "undo" then
  local ins = synths()[2]:the_instrument()
  local plugin = ins:to_insert():plugin(0)
  show("before")
  plugin:save_preset("Before")
  ARDOUR.LuaAPI.set_processor_param(ins, 23, 0.9)
  ARDOUR.LuaAPI.set_processor_param(ins, 75, 0.2)
  ARDOUR.LuaAPI.set_processor_param(ins, 97, 0.0)
  ARDOUR.LuaAPI.set_processor_param(ins, 106, 0.05)
  show("changed")
  assert(plugin:load_preset(plugin:preset_by_label("Before")), "Before did not load")
  show("undone")
  export("undone")
elseif mode == "readd" then
  local s2 = synths()[2]
  local old = s2:the_instrument()
  local index = 0
  while not s2:nth_processor(index):isnil() and s2:nth_processor(index):display_name() ~= old:display_name() do
    index = index + 1
  end
  assert(s2:remove_processor(old, nil, true) == 0, "the instrument was not removed")
  old = nil
  collectgarbage()
  local fresh = ARDOUR.LuaAPI.new_plugin(Session, "Sorvelin Mk7", ARDOUR.PluginType.LXVST, "")
  assert(not fresh:isnil(), "no new instance")
  assert(s2:add_processor_by_index(fresh, index, nil, true) == 0, "the new instance was not added")
  fresh = nil
  show("readded")
  export("readded")
  save()
end
-- Let go of every handle before the session goes (see effect-session.lua).
collectgarbage()
close_session()
