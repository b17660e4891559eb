-- Run by many-trial.sh under ardour7-lua (headless, dummy audio backend):
-- sixteen "Sorvelin Mk7" instances on MIDI tracks Synth1..Synth16, all on
-- one data folder. Track n (1..13) plays note 52 + n with program n - 1 in
-- its own slot, (n - 1) * 0.6 + 0.1 s for 0.35 s; tracks 14..16 play nothing.
-- Exports are the first 10 s to out/<name>.wav.
-- Arguments: session folder, step.
--   make    new 44.1 kHz session of the sixteen tracks; export "made"; save
--   reopen  open (at the rate in the session file); export "reopened";
--           the instruments of Synth3, Synth8 and Synth15 removed and new
--           ones put in their place (Synth8's while the transport rolls);
--           export "readded"; save
--   ref     new session with one instance played by all thirteen notes in
--           turn; export "ref"
-- "timing" lines give the wall-clock seconds a step took.
AudioEngine:set_backend("None (Dummy)", "", "")
local function now() local p = io.popen("date +%s.%N"); local v = tonumber(p:read("*l")); p:close(); return v end
local started = now()
local dir, mode = assert(arg[1], "session folder"), assert(arg[2], "step")
if mode == "make" or mode == "ref" then
  assert(create_session(dir, "many", 44100), "cannot create the session")
else
  assert(load_session(dir, "many"), "cannot open the session")
end
local sr = Session:nominal_sample_rate()
local t = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "trial-session.lua")(dir, sr)
local say, synths = t.say, t.synths
say("rate %d", sr)
if mode == "reopen" then say("timing open %.2f", now() - started) end

local function slot(n) return {52 + n, (n - 1) * 0.6 + 0.1, (n - 1) * 0.6 + 0.45, 100, n - 1} end
local function export(name)
  local e = Session:simple_export()
  e:set_name(name)
  e:set_folder(dir .. "/out")
  e:set_range(0, 10 * sr)
  assert(e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
  local t0 = now()
  assert(e:check_outputs() and e:run_export(), "the export failed")
  e = nil
  say("exported %s", name)
  say("timing export %.2f", now() - t0)
end
local info = ARDOUR.LuaAPI.new_plugin_info("Sorvelin Mk7", ARDOUR.PluginType.LXVST)
assert(not info:isnil(), "Ardour does not offer Sorvelin Mk7")

if mode == "make" then
  local settings = {}
  for n = 1, 16 do settings[n] = n <= 13 and slot(n) or {60, 99, 99.5, 100, -1} end
  local t0 = now()
  t.add_synths(settings)
  say("timing add16 %.2f", now() - t0)
  export("made")
  t.save()
elseif mode == "reopen" then
  export("reopened")
  local function replace(route)
    local old = route:the_instrument()
    assert(route:remove_processor(old, nil, true) == 0, "not removed")
    old = nil
    collectgarbage()
    local p = ARDOUR.LuaAPI.new_plugin(Session, "Sorvelin Mk7", ARDOUR.PluginType.LXVST, "")
    assert(not p:isnil(), "no new instance")
    assert(route:add_processor_by_index(p, 1, nil, true) == 0, "not added")
    say("replaced %s", route:name())
  end
  local byname = {}
  for _, r in ipairs(synths()) do byname[r:name()] = r end
  replace(byname["Synth3"])
  replace(byname["Synth15"])
  Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustRoll, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(1000000)
  replace(byname["Synth8"])
  ARDOUR.LuaAPI.usleep(500000)
  t.stop()
  export("readded")
  t.save()
elseif mode == "ref" then
  t.add_synths({slot(1)})
  local track = synths()[1]
  for n = 2, 13 do
    local notes = ARDOUR.LuaAPI.new_luaproc(Session, "Trial Notes")
    track:add_processor_by_index(notes, 0, nil, true)
    for k, v in ipairs(slot(n)) do ARDOUR.LuaAPI.set_processor_param(notes, k - 1, v) end
  end
  export("ref")
end
say("timing step %.2f", now() - started)
collectgarbage()
close_session()
