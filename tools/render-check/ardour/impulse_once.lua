ardour { ["type"] = "dsp", name = "Impulse Once", category = "Utility", license = "MIT", author = "measuring", description = "Silence with one impulse at one second on the left channel" }
function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 } } end
function dsp_run (ins, outs, n_samples)
	local pos = Session:transport_sample ()
	for c = 1, 2 do
		local a = outs[c]:array ()
		for i = 1, n_samples do a[i] = 0 end
	end
	if Session:transport_rolling () and pos <= 48000 and 48000 < pos + n_samples then
		outs[1]:array ()[48000 - pos + 1] = 1.0
	end
end
