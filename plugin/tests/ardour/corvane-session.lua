-- Drives Ardour's headless Lua session tool for the host test. One command per process:
--   scan <name>                        the plug-in is listed as a VST3 and has its parameters
--   create <dir> <strict|loose> <name> a session with one stereo track and the plug-in on it
--   export <dir> <folder>              an offline export of the first 96000 samples
--   set-params <dir> <file>            changes some parameters, saves, writes what it set
--   check-params <dir> <file>          the parameters read back as written
-- Each prints "result: ok" as its last line when it succeeded.

local command = arg[1]
local frames = 96000
local preset = "9d0b8a52-3c0e-4a55-9a1e-6f2c1e0a7b11" -- float.preset in the private home
local checked = { 0, 1, 17, 60, 119, 120 }

local function fail (text)
	print ("FAIL: " .. text)
	error (text)
end

local function corvaneInfo (name)
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ARDOUR.PluginType.VST3 and p.name == name then
			return p
		end
	end
	return nil
end

local function firstInsert ()
	local track = Session:get_tracks ():table ()[1]
	if not track then
		fail ("the session has no track")
	end
	local i = 0
	while true do
		local proc = track:nth_processor (i)
		if proc:isnil () then
			fail ("no plug-in on the track")
		end
		local insert = proc:to_insert ()
		if not insert:isnil () then
			return track, insert
		end
		i = i + 1
	end
end

local function open (dir)
	local name = ARDOUR.LuaAPI.path_get_basename (dir)
	if not load_session (dir, name) then
		fail ("could not load " .. dir)
	end
end

local function parameterRange (plugin, n)
	local _, t = plugin:get_parameter_descriptor (n, ARDOUR.ParameterDescriptor ())
	return t[2].lower, t[2].upper
end

if command == "scan" then
	-- The plug-in list is read once the engine runs, which a session starts.
	if not create_session (arg[3], ARDOUR.LuaAPI.path_get_basename (arg[3]), 48000) then
		fail ("could not create a session")
	end
	local info = corvaneInfo (arg[2])
	if not info then
		fail ("Ardour lists no VST3 plug-in named " .. arg[2])
	end
	print ("listed: " .. info.name .. " by " .. info.creator .. ", " .. info.n_inputs:n_audio () .. " in, "
	       .. info.n_outputs:n_audio () .. " out")
	local proc = ARDOUR.LuaAPI.new_plugin (Session, arg[2], ARDOUR.PluginType.VST3, "")
	if proc:isnil () then
		fail ("Ardour could not instantiate " .. arg[2])
	end
	local plugin = proc:to_insert ():plugin (0)
	print ("instance: " .. plugin:name () .. " by " .. plugin:maker () .. ", parameters " .. plugin:parameter_count ())
	close_session ()
elseif command == "create" then
	local dir, mode, name = arg[2], arg[3], arg[4]
	if not create_session (dir, ARDOUR.LuaAPI.path_get_basename (dir), 48000) then
		fail ("could not create " .. dir)
	end
	-- A scripted track's I/O is not strict unless asked for.
	local track = Session:new_audio_track (2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order,
	                                       ARDOUR.TrackMode.Normal, true):front ()
	if mode == "strict" then
		track:set_strict_io (true)
	end
	local proc
	if name == "Corvane" then
		proc = ARDOUR.LuaAPI.new_plugin (Session, name, ARDOUR.PluginType.VST3, "")
	else
		proc = ARDOUR.LuaAPI.new_luaproc (Session, name)
	end
	if proc:isnil () or track:add_processor_by_index (proc, 0, nil, true) ~= 0 then
		fail ("could not add " .. name)
	end
	local insert = proc:to_insert ()
	print ("track: strict " .. tostring (track:strict_io ()) .. ", plug-in " .. insert:input_streams ():n_audio ()
	       .. " in, " .. insert:output_streams ():n_audio () .. " out, track " .. track:n_outputs ():n_audio () .. " out")
	Session:save_state ("", false, false, false, false, false)
	close_session ()
elseif command == "export" then
	open (arg[2])
	local export = Session:simple_export ()
	if not export:set_preset (preset) then
		fail ("no export preset " .. preset)
	end
	export:set_folder (arg[3])
	export:set_range (0, frames)
	if not export:check_outputs () or not export:run_export () then
		fail ("the export failed")
	end
	close_session ()
elseif command == "set-params" then
	open (arg[2])
	local _, insert = firstInsert ()
	local plugin = insert:plugin (0)
	local out = io.open (arg[3], "w")
	for k, n in ipairs (checked) do
		local lower, upper = parameterRange (plugin, n)
		local value = lower + (upper - lower) * (0.2 + 0.1 * k)
		ARDOUR.LuaAPI.set_plugin_insert_param (insert, n, value)
		local now = ARDOUR.LuaAPI.get_plugin_insert_param (insert, n, false)
		out:write (string.format ("%d %.9g\n", n, now))
		print (string.format ("set %d (%s) to %.9g", n, plugin:parameter_label (n), now))
	end
	out:close ()
	Session:save_state ("", false, false, false, false, false)
	close_session ()
elseif command == "check-params" then
	open (arg[2])
	local _, insert = firstInsert ()
	for line in io.lines (arg[3]) do
		local n, expected = line:match ("^(%d+) (%S+)$")
		n, expected = tonumber (n), tonumber (expected)
		local value = ARDOUR.LuaAPI.get_plugin_insert_param (insert, n, false)
		print (string.format ("parameter %d: %.9g after the reload, %.9g before", n, value, expected))
		if math.abs (value - expected) > 1e-6 * math.max (1, math.abs (expected)) then
			fail ("parameter " .. n .. " was not kept")
		end
	end
	close_session ()
else
	fail ("unknown command " .. tostring (command))
end
print ("result: ok")
