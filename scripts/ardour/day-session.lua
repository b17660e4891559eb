-- Run by day-trial.sh under ardour7-lua (headless, dummy audio backend): a
-- musician's day with two "Sorvelin Mk7" instances on two MIDI tracks, each
-- played by a "Trial Notes" generator (trial-notes.lua): Synth1 note 57 from
-- 0.25 to 1.25 s with program 3, Synth2 note 69 from 1.5 to 2.5 s with
-- program 7. Every export is 3 s of the session to out/<name>.wav.
-- Arguments: session folder, step, [template file | loop start, loop end].
--   make      new 44.1 kHz session; export "programs" (the program changes
--             load the patches); then no more program changes, Synth1's
--             master volume to 0.5 and filter to 0.55, its state saved as the
--             Ardour preset "DayPatch"; export "edited"; save
--   reopen    open (at the rate in the session file); export "reopened"; save
--   preset    load "DayPatch" into Synth2; export "preset"
--   automate  Synth2's master volume 1 until 1.8 s, ramp to 0.25 at 2.2 s;
--             export "automated"
--   edit      Synth1 deactivated: export "bypassed"; active again: export
--             "unbypassed"; Synth1 duplicated from the route template file
--             (its Route node), the original silenced: export "duplicated";
--             Synth1's instrument removed while the transport rolls; export
--             "removed"; save
--   loop      a "Tape" track records the master while the session's loop
--             range (from the session file) plays four times
-- Lines starting "values" give Ardour's recorded values of some parameters.
AudioEngine:set_backend("None (Dummy)", "", "")
local dir, mode = assert(arg[1], "session folder"), assert(arg[2], "step")
if mode == "make" then
  assert(create_session(dir, "day", 44100), "cannot create the session")
else
  assert(load_session(dir, "day"), "cannot open the session")
end
local sr = Session:nominal_sample_rate()
local t = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "trial-session.lua")(dir, sr)
local say, synths, generator, export, save, stop = t.say, t.synths, t.generator, t.export, t.save, t.stop
local function show(tag) t.show(tag, {23, 25, 75}) end  -- VCF frequency, resonance, master volume
say("rate %d", sr)

local function roll(from)
  Session:request_locate(from, false, ARDOUR.LocateTransportDisposition.MustRoll, ARDOUR.TransportRequestSource.TRS_UI)
end

if mode == "make" then
  t.add_synths({{57, 0.25, 1.25, 100, 3}, {69, 1.5, 2.5, 100, 7}})
  show("new")
  export("programs")
  show("programs")
  for _, r in ipairs(synths()) do ARDOUR.LuaAPI.set_processor_param(generator(r), 4, -1) end
  local synth1 = synths()[1]:the_instrument()
  ARDOUR.LuaAPI.set_processor_param(synth1, 75, 0.5)
  ARDOUR.LuaAPI.set_processor_param(synth1, 23, 0.55)
  synth1:to_insert():plugin(0):save_preset("DayPatch")
  show("edited")
  export("edited")
  save()
elseif mode == "reopen" then
  show("reopened")
  export("reopened")
  save()
elseif mode == "preset" then
  local plugin = synths()[2]:the_instrument():to_insert():plugin(0)
  local preset = plugin:preset_by_label("DayPatch")
  assert(preset, "no preset DayPatch")
  assert(plugin:load_preset(preset), "DayPatch did not load")
  show("preset")
  export("preset")
elseif mode == "automate" then
  local ins = synths()[2]:the_instrument()
  t.automate(ins, 75, {{0, 1}, {1.8, 1}, {2.2, 0.25}, {3, 0.25}})
  export("automated")
elseif mode == "edit" then
  local synth1, synth2 = synths()[1], synths()[2]
  synth1:the_instrument():deactivate()
  show("bypassed")
  export("bypassed")
  synth1:the_instrument():activate()
  show("unbypassed")
  export("unbypassed")
  local added = Session:new_route_from_template(1, ARDOUR.PresentationInfo.max_order, arg[3], "Synth1 copy",
                                                ARDOUR.PlaylistDisposition.CopyPlaylist)
  assert(added:size() == 1, "no copy")
  show("duplicated")
  local notes = generator(synth1)
  ARDOUR.LuaAPI.set_processor_param(notes, 1, 50)  -- the original plays no note within the export
  ARDOUR.LuaAPI.set_processor_param(notes, 2, 51)
  export("duplicated")
  roll(0)
  ARDOUR.LuaAPI.usleep(1700000)  -- into Synth2's note
  local victim = synth1:the_instrument()
  assert(synth1:remove_processor(victim, nil, true) == 0, "the instrument was not removed")
  victim = nil
  collectgarbage()
  ARDOUR.LuaAPI.usleep(500000)
  say("removed while rolling: now at %.2f s, rolling %s", Session:transport_sample() / sr,
      tostring(Session:transport_rolling()))
  stop()
  show("removed")
  export("removed")
  save()
elseif mode == "loop" then
  t.tape()
  local loop = Session:locations():auto_loop_location()
  assert(loop, "no loop range")
  Session:request_locate(loop:start():samples(), false, ARDOUR.LocateTransportDisposition.MustStop,
                         ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(300000)
  Session:maybe_enable_record(false)
  Session:request_play_loop(true, true)
  ARDOUR.LuaAPI.usleep(math.floor(4.05 * (loop:_end():samples() - loop:start():samples()) / sr * 1e6))
  stop()
  say("recorded")
  save()
end
-- Let go of every handle before the session goes (see effect-session.lua).
collectgarbage()
close_session()
