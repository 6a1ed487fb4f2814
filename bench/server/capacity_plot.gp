# The engine's CPU per tick and the physical floor against the number of
# consoles, from capacity.sh's sweep data. Called by capacity.sh --plot;
# by hand:
#   gnuplot -e "data='capacity.dat'; out='capacity.svg'" bench/server/capacity_plot.gp
# (out ending in .png draws a PNG). The data: one line per number of
# consoles: consoles, engine CPU per tick (ms), floor per tick (ms), floor
# with the FEC parity (ms), the CPU the engine cores offer per tick (ms),
# nothing shed (1 or 0); a line "# title ..." names the run.
if (!exists("data") || !exists("out")) { print "set data and out"; exit status 2 }
if (out[strlen(out) - 3:] eq ".png") {
    set terminal pngcairo size 900,600 font "DejaVu Sans,11"
} else {
    set terminal svg size 900,600 dynamic font "DejaVu Sans,12" background rgb "white"
}
set output out
title = system("sed -n 's/^# title //p' '" . data . "'")
set title title
set xlabel "consoles signed in"
set ylabel "CPU per 20 ms tick (ms)"
set key below
set grid
set yrange [0:*]
set xrange [0:*]
set offsets 0, graph 0.03, graph 0.15, 0
plot data using 1:5 with lines dashtype 2 lw 1.5 lc rgb "#888888" title "CPU of the engine cores per tick", \
     data using 1:3 with linespoints pt 6 lw 2 lc rgb "#3a7d44" title "physical floor (decode, encode, seal, send)", \
     data using 1:4 with lines dashtype 3 lw 1.5 lc rgb "#3a7d44" title "floor with the FEC parity datagrams", \
     data using 1:2 with linespoints pt 7 lw 2 lc rgb "#c0392b" title "engine CPU per tick", \
     data using 1:($6 == 0 ? $2 : 1/0) with points pt 2 ps 2 lw 2 lc rgb "#000000" title "work shed at this number"
