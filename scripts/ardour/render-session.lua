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
local function say(...) print(string.format(...)) io.stdout:flush() end
if mode == "make" then
  assert(create_session(dir, "eve", tonumber(arg[4] or "48000")), "cannot create the session")
else
  assert(load_session(dir, "eve"), "cannot open the session")
end
local sr = Session:nominal_sample_rate()
say("rate %d block %d", sr, blocksize)

local function synths()
  local out = {}
  for r in Session:get_routes():iter() do
    if not r:to_track():isnil() and not r:the_instrument():isnil() then out[#out + 1] = r end
  end
  return out
end
local function generator(route)
  for i = 0, 16 do
    local proc = route:nth_processor(i)
    if proc:isnil() then break end
    if proc:display_name() == "Trial Notes" then return proc end
  end
end
local watched = {23, 25, 75, 97, 106}  -- VCF frequency, resonance, master volume, two cords
local function show(tag)
  for _, r in ipairs(synths()) do
    local ins = r:the_instrument()
    local values = {}
    for _, k in ipairs(watched) do
      values[#values + 1] = string.format("%d=%.4f", k, ARDOUR.LuaAPI.get_processor_param(ins, k))
    end
    say("values %s %s: active %s %s", tag, r:name(), tostring(ins:active()), table.concat(values, " "))
  end
end
local function export(name)
  local e = Session:simple_export()
  e:set_name(name)
  e:set_folder(dir .. "/out")
  e:set_range(0, 3 * sr)
  assert(e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
  assert(e:check_outputs() and e:run_export(), "the export failed")
  e = nil
  say("exported %s", name)
end
local function save() Session:save_state("", false, false, false, false, false) end
local function stop()
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(500000)
end
local function locate(at)
  Session:request_locate(at, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(300000)
end
-- Records the master into a new "Tape" track from 0 for `seconds`, calling
-- each action {time, function} once the transport has passed its time.
local function record(seconds, actions)
  local tape = Session:new_audio_track(2, 2, nil, 1, "Tape", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front()
  local master = Session:master_out():output()
  tape:input():disconnect_all(nil)
  for c = 0, 1 do tape:input():audio(c):connect(master:audio(c):name()) end
  tape:output():disconnect_all(nil)
  tape:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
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
  local info = ARDOUR.LuaAPI.new_plugin_info("Sorvelin Mk7", ARDOUR.PluginType.LXVST)
  assert(not info:isnil(), "Ardour does not offer Sorvelin Mk7")
  for n, settings in ipairs({{57, 0.25, 1.25, 100, -1}, {69, 1.5, 2.5, 100, 7}}) do
    local track = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
      ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Synth" .. n,
      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front()
    local notes = ARDOUR.LuaAPI.new_luaproc(Session, "Trial Notes")
    assert(not notes:isnil(), "no Trial Notes script")
    track:add_processor_by_index(notes, 0, nil, true)
    for k, v in ipairs(settings) do ARDOUR.LuaAPI.set_processor_param(notes, k - 1, v) end
  end
  -- Synth1: the filter opens over the note, the resonance rises, the volume
  -- falls from 1 to 0.25 in its last half.
  local ins = synths()[1]:the_instrument()
  local function at(seconds) return Temporal.timepos_t(math.floor(seconds * sr)) end
  for k, points in pairs({[23] = {{0, 0.3}, {0.4, 0.3}, {1.0, 0.7}, {3, 0.7}},
                          [25] = {{0, 0.1}, {0.5, 0.1}, {1.0, 0.6}, {3, 0.6}},
                          [75] = {{0, 1}, {0.75, 1}, {1.15, 0.25}, {3, 0.25}}}) do
    local list, curve = ARDOUR.LuaAPI.plugin_automation(ins, k)
    assert(not list:isnil(), "parameter " .. k .. " is not automatable")
    for _, p in ipairs(points) do curve:add(at(p[1]), p[2], false, true) end
    ins:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, k), false)
      :set_automation_state(ARDOUR.AutoState.Play)
  end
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
