-- Builds a session whose one track plays an impulse at one second through a plug-in and saves it.
--   ardour7-lua session.lua <session dir> <LXVST|VST3> <plug-in name>
-- The session range is added to the saved file afterwards (export_check.sh): the headless
-- interpreter has no constructor for locations.
local dir, format, name = arg[1], arg[2], arg[3]
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_sample_rate (48000)
assert (create_session (dir, "imp", 48000), "no session")

local tracks = Session:new_audio_track (2, 2, nil, 1, "t", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front ()
local generator = ARDOUR.LuaAPI.new_luaproc (Session, "Impulse Once")
assert (not generator:isnil (), "no impulse generator (impulse_once.lua in the scripts folder?)")
assert (track:add_processor_by_index (generator, 0, nil, true))
local pluginType = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LXVST
local effect = ARDOUR.LuaAPI.new_plugin (Session, name, pluginType, "")
assert (not effect:isnil (), "no plug-in " .. name .. " (" .. format .. ")")
assert (track:add_processor_by_index (effect, 1, nil, true))
Session:save_state ("", false, false, false, false, false)
close_session ()
