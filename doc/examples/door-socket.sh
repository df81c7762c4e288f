#!/bin/sh
# Door setup for a host that hands the caller's socket down and writes DOOR32.SYS into the
# node directory; DOOR32.SYS line 2 names the descriptor. Usage: door-socket.sh NODE
node=${1:?usage: door-socket.sh NODE}
export PORTICO_DRIVE_H=/srv/halvic
# auto (the default) asks the caller's terminal whether it takes UTF-8
export PORTICO_CHARSET=auto
cd "/srv/halvic/NODE$node" && exec varnelle VARNELLE32.CFG
