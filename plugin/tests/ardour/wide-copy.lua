ardour {
	["type"]    = "dsp",
	name        = "Corvane Test Wide Copy",
	category    = "Utility",
	license     = "MIT",
	author      = "Corvane tests",
	description = [[Two inputs, fourteen outputs: the inputs on the first two, silence on the rest.
Ardour's own plug-in with the bus shape of Corvane, to tell Ardour's routing from Corvane's.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 14 } }
end

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		if c <= #ins then
			if ins[c] ~= outs[c] then
				ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
			end
		else
			ARDOUR.DSP.memset (outs[c], 0, n_samples)
		end
	end
end
