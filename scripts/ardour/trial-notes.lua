ardour { ["type"] = "dsp", name = "Trial Notes", category = "Utility", license = "MIT", author = "Sorvelin",
         description = "Plays one note between two transport times (seconds), with a program change just before it" }

-- Used by day-trial.sh: a MIDI source that needs no region, so a headless
-- session can play the instrument. The note is sent at its start time each
-- time the transport passes it (a loop plays it again) and released at its
-- end time or when the transport stops.

function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 }, }
end
function dsp_has_midi_input () return true end
function dsp_has_midi_output () return true end

function dsp_params ()
  return {
    { ["type"] = "input", name = "Note", min = 0, max = 127, default = 57, integer = true },
    { ["type"] = "input", name = "Start", min = 0, max = 100, default = 0.25 },
    { ["type"] = "input", name = "End", min = 0, max = 100, default = 1.25 },
    { ["type"] = "input", name = "Velocity", min = 1, max = 127, default = 100, integer = true },
    { ["type"] = "input", name = "Program", min = -1, max = 127, default = -1, integer = true },  -- -1: none
  }
end

local sounding = false
function dsp_run (_, _, n_samples)
  local ctrl = CtrlPorts:array ()
  local rate = Session:nominal_sample_rate ()
  local cnt = 1
  local function tx (time, data) midiout[cnt] = { time = time, data = data }; cnt = cnt + 1 end
  for _, b in pairs (midiin) do tx (b.time, b.data) end
  local note = math.floor (ctrl[1])
  if not Session:transport_rolling () then
    if sounding then tx (1, { 0x80, note, 0 }); sounding = false end
    return
  end
  local pos = Session:transport_sample ()
  local on, off = math.floor (ctrl[2] * rate), math.floor (ctrl[3] * rate)
  for i = 0, n_samples - 1 do
    local t = pos + i
    if t == on then
      if ctrl[5] >= 0 then tx (i + 1, { 0xC0, math.floor (ctrl[5]) }) end
      tx (i + 1, { 0x90, note, math.floor (ctrl[4]) })
      sounding = true
    end
    if t == off and sounding then tx (i + 1, { 0x80, note, 0 }); sounding = false end
  end
end
