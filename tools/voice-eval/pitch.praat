# Writes the pitch of a sound file every 10 ms: a line per frame with its time in seconds and
# the frequency in Hz (0 when unvoiced).
form Pitch
    sentence input
    sentence output
    positive floor 60
    positive ceiling 600
endform
sound = Read from file: input$
pitch = To Pitch (ac): 0.01, floor, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, ceiling
frames = Get number of frames
text$ = ""
for i to frames
    f = Get value in frame: i, "Hertz"
    if f = undefined
        f = 0
    endif
    t = Get time from frame number: i
    text$ = text$ + fixed$ (t, 5) + " " + fixed$ (f, 2) + newline$
endfor
writeFile: output$, text$
