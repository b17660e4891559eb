-- Shared by the trials' session scripts, loaded once the session is open:
--   local t = dofile(here .. "trial-session.lua")(dir, sr)
-- The instances on their MIDI tracks, each played by a "Trial Notes"
-- generator; Ardour's values of their parameters; exports of the session's
-- first 3 s to <session folder>/out/<name>.wav; a "Tape" track recording
-- the master.
return function(dir, sr)
  local t = {}
  function t.say(...) print(string.format(...)) io.stdout:flush() end

  -- One MIDI track "Synth<n>" with an instance for each entry of `settings`,
  -- its generator given the entry's values as parameters 0, 1, ...
  function t.add_synths(settings)
    local info = ARDOUR.LuaAPI.new_plugin_info("Sorvelin Mk7", ARDOUR.PluginType.LXVST)
    assert(not info:isnil(), "Ardour does not offer Sorvelin Mk7")
    for n, values in ipairs(settings) do
      local track = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
        ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Synth" .. n,
        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front()
      local notes = ARDOUR.LuaAPI.new_luaproc(Session, "Trial Notes")
      assert(not notes:isnil(), "no Trial Notes script")
      track:add_processor_by_index(notes, 0, nil, true)
      for k, v in ipairs(values) do ARDOUR.LuaAPI.set_processor_param(notes, k - 1, v) end
    end
  end
  function t.synths()
    local out = {}
    for r in Session:get_routes():iter() do
      if not r:to_track():isnil() and not r:the_instrument():isnil() then out[#out + 1] = r end
    end
    return out
  end
  function t.generator(route)
    for i = 0, 16 do
      local proc = route:nth_processor(i)
      if proc:isnil() then break end
      if proc:display_name() == "Trial Notes" then return proc end
    end
  end
  -- "values <tag> <track>: active <bool> <id>=<value> ..." for each instance.
  function t.show(tag, ids)
    for _, r in ipairs(t.synths()) do
      local ins = r:the_instrument()
      local values = {}
      for _, k in ipairs(ids) do
        values[#values + 1] = string.format("%d=%.4f", k, ARDOUR.LuaAPI.get_processor_param(ins, k))
      end
      t.say("values %s %s: active %s %s", tag, r:name(), tostring(ins:active()), table.concat(values, " "))
    end
  end
  -- Parameter `k` of the instance `ins` played back from the points
  -- {seconds, value}.
  function t.automate(ins, k, points)
    local list, curve = ARDOUR.LuaAPI.plugin_automation(ins, k)
    assert(not list:isnil(), "parameter " .. k .. " is not automatable")
    for _, p in ipairs(points) do curve:add(Temporal.timepos_t(math.floor(p[1] * sr)), p[2], false, true) end
    ins:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, k), false)
      :set_automation_state(ARDOUR.AutoState.Play)
  end
  function t.export(name)
    local e = Session:simple_export()
    e:set_name(name)
    e:set_folder(dir .. "/out")
    e:set_range(0, 3 * sr)
    assert(e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
    assert(e:check_outputs() and e:run_export(), "the export failed")
    e = nil
    t.say("exported %s", name)
  end
  function t.save() Session:save_state("", false, false, false, false, false) end
  function t.stop()
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep(500000)
  end
  -- A new "Tape" track fed by the master, armed; the caller rolls.
  function t.tape()
    local tape = Session:new_audio_track(2, 2, nil, 1, "Tape", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true):front()
    local master = Session:master_out():output()
    tape:input():disconnect_all(nil)
    for c = 0, 1 do tape:input():audio(c):connect(master:audio(c):name()) end
    tape:output():disconnect_all(nil)
    tape:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
    return tape
  end
  return t
end
