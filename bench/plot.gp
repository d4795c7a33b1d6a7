# The benchmark's plot, from results/summary.csv: CPU time against the number of files, one panel
# per case, installations in memory. Bars span the fastest to the slowest run; the dashed lines are
# the wineserver's part of each. Run from anywhere: gnuplot bench/plot.gp
dir = system("dirname " . ARG0)
data = dir . "/results/summary.csv"
set terminal pngcairo size 1100,460 font "sans,10"
set output dir . "/plot.png"
set datafile separator ","
set key top left
set grid
set logscale xy
set xlabel "files in the update"
set ylabel "CPU seconds (program + wineserver)"
set format x "%.0s%c"
set xrange [700:70000]
set multiplot layout 1,2

sel(c) = (strcol(1) eq "tmpfs" && strcol(2) eq c) ? $3 : NaN
do for [c in "update first"] {
  set title (c eq "update" ? "Update: nine destinations in ten exist" : "First installation: no destination or folder exists")
  plot data skip 1 using (sel(c)):6:7:8 with yerrorlines lw 2 pt 7 lc rgb "#c0392b" title "launcher", \
       data skip 1 using (sel(c)):9:10:11 with yerrorlines lw 2 pt 5 lc rgb "#2471a3" title "baseline", \
       data skip 1 using (sel(c)):17 with linespoints lw 1 dt 2 pt 6 lc rgb "#c0392b" title "launcher: wineserver", \
       data skip 1 using (sel(c)):20 with linespoints lw 1 dt 2 pt 4 lc rgb "#2471a3" title "baseline: wineserver"
}
unset multiplot
